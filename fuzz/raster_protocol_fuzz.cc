// The rasteriser's conversation with its drawing program over any bytes.
// The first byte picks a side. 0: the bytes are the program's answer, read
// as RasterizePDF reads it (opening, page sizes, then pages of the sizes
// that pass the limits, kept small here); every record either reads or is
// refused, and a page read has exactly the pixels asked for. 1: the bytes
// are what the program reads (request, then draw message).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "internal/documents/pdfraster/raster.h"
#include "internal/documents/pdfraster/raster_protocol.h"

namespace kalvento::fuzz {
namespace {

namespace pdfraster = documents::pdfraster;

// Pixels a fuzzed answer may ask to be read, so one input stays fast.
constexpr std::int64_t kFuzzPixels = 1 << 16;

pdfraster::RasterReadExact Reader(std::string_view& rest) {
  return [&rest](char* into, std::size_t n) -> errs::Result<void> {
    if (n > rest.size()) return errs::Fail(errs::New("ended"));
    std::memcpy(into, rest.data(), n);
    rest.remove_prefix(n);
    return {};
  };
}

void Answer(std::string_view rest) {
  const auto read = Reader(rest);
  auto opened = pdfraster::ReadRasterOpened(read);
  if (!opened || !opened->opened) return;
  KV_FUZZ_CHECK(opened->failure.empty(), opened->failure);
  if (opened->pages < 1 || opened->pages > pdfraster::kRasterMaxPages) return;
  std::vector<pdfraster::PixelSize> sizes;
  std::int64_t total = 0;
  for (std::uint32_t i = 0; i < opened->pages; ++i) {
    auto size = pdfraster::ReadRasterPageSize(read);
    if (!size || !size->ok) return;
    auto dims = pdfraster::RasterPixelDimensions(size->width_pt, size->height_pt);
    if (!dims) return;
    KV_FUZZ_CHECK(dims->width >= 1 && dims->height >= 1 &&
                      dims->width * dims->height <= pdfraster::kRasterMaxPagePixels,
                  "pixel size out of range");
    total += dims->width * dims->height;
    if (total > kFuzzPixels) return;
    sizes.push_back(*dims);
  }
  for (const pdfraster::PixelSize& size : sizes) {
    auto drawn = pdfraster::ReadRasterPage(ctx::Background(), read, size);
    if (!drawn || !drawn->ok) return;
    KV_FUZZ_CHECK(
        drawn->image != nullptr && drawn->image->width_px == size.width &&
            drawn->image->height_px == size.height &&
            drawn->image->rgb.size() == static_cast<std::size_t>(size.width * size.height * 3),
        "image size");
  }
}

void Request(std::string_view rest) {
  const auto read = Reader(rest);
  auto document = pdfraster::ReadRasterRequest(read);
  if (!document) return;
  KV_FUZZ_CHECK(!document->empty() && static_cast<std::int64_t>(document->size()) <=
                                          pdfraster::kRasterMaxDocumentBytes,
                "document size");
  auto sizes = pdfraster::ReadRasterDraw(read, 3);
  if (!sizes) return;
  KV_FUZZ_CHECK(sizes->size() == 3, "page count");
  const std::string again = pdfraster::RasterDrawMessage(*sizes);
  std::string_view view = again;
  auto reread = pdfraster::ReadRasterDraw(Reader(view), 3);
  KV_FUZZ_CHECK(reread.has_value() && view.empty(), again);
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kalvento::fuzz::Input in(data, size);
  const std::uint8_t side = in.Byte();
  if (side % 2 == 0) {
    kalvento::fuzz::Answer(in.Rest());
  } else {
    kalvento::fuzz::Request(in.Rest());
  }
  return 0;
}
