// kalvento-raster: draws the pages of one PDF for RasterizePDF, which
// starts it once per document and speaks to it over its standard input and
// output as raster_protocol.h describes. It draws with poppler at 300 dpi,
// each page exactly as many pixels as RasterizePDF asks for.
//
// Before it reads anything it limits its own address space to what it
// occupies at that moment plus kRasterEngineMemory, so a document can make
// it fail, but never make it take more. Its caller gives it an empty folder
// it cannot write to, no standard error and kills it when the call ends.

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "internal/documents/pdfraster/raster.h"
#include "internal/documents/pdfraster/raster_protocol.h"
#include "poppler-document.h"
#include "poppler-global.h"
#include "poppler-image.h"
#include "poppler-page-renderer.h"
#include "poppler-page.h"

namespace {

using namespace kalvento;
using namespace kalvento::documents::pdfraster;

bool LimitAddressSpace() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return false;
  unsigned long long pages = 0;
  const bool read = std::fscanf(f, "%llu", &pages) == 1;
  std::fclose(f);
  if (!read) return false;
  const auto baseline = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  const rlimit limit{baseline + kRasterEngineMemory, baseline + kRasterEngineMemory};
  return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

errs::Result<void> ReadStdin(char* into, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(0, into, n);
    if (got > 0) {
      into += got;
      n -= static_cast<std::size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return errs::Fail(errs::New("the input ended"));
    }
  }
  return {};
}

bool WriteStdout(std::string& out) {
  std::string_view rest = out;
  while (!rest.empty()) {
    const ssize_t n = ::write(1, rest.data(), rest.size());
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  out.clear();
  return true;
}

void Quiet(const std::string&, void*) {}

// The page's size as drawn: its crop box, turned with the page.
std::pair<double, double> DrawnSize(const poppler::page& page) {
  const poppler::rectf box = page.page_rect(poppler::crop_box);
  switch (page.orientation()) {
    case poppler::page::landscape:
    case poppler::page::seascape:
      return {box.height(), box.width()};
    case poppler::page::portrait:
    case poppler::page::upside_down:
      break;
  }
  return {box.width(), box.height()};
}

int Run() {
  const RasterReadExact read = ReadStdin;
  auto request = ReadRasterRequest(read);
  if (!request) return 2;
  std::string out(kRasterAnswerMagic);
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(request->data(), static_cast<int>(request->size())));
  if (doc == nullptr || doc->is_locked()) {
    AppendFailure(out, doc == nullptr ? "the document cannot be opened"
                                      : "the document is protected by a password");
    return WriteStdout(out) ? 0 : 1;
  }
  const int count = doc->pages();
  out.push_back('L');
  AppendU32(out, static_cast<std::uint32_t>(count < 0 ? 0 : count));
  if (!WriteStdout(out)) return 1;
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (page == nullptr) {
      AppendFailure(out, "the page cannot be read");
    } else {
      const auto [width, height] = DrawnSize(*page);
      out.push_back('S');
      AppendF64(out, width);
      AppendF64(out, height);
    }
    if (out.size() >= 4096 && !WriteStdout(out)) return 1;
  }
  if (!WriteStdout(out)) return 1;

  // The caller draws only what passed its limits; anything else ends here.
  auto sizes = ReadRasterDraw(read, static_cast<std::uint32_t>(count));
  if (!sizes) return 0;
  poppler::page_renderer renderer;
  renderer.set_render_hints(poppler::page_renderer::antialiasing |
                            poppler::page_renderer::text_antialiasing);
  renderer.set_image_format(poppler::image::format_argb32);
  renderer.set_paper_color(0xffffffff);
  for (int i = 0; i < count; ++i) {
    const PixelSize size = (*sizes)[static_cast<std::size_t>(i)];
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (page == nullptr) {
      AppendFailure(out, "the page cannot be read");
      return WriteStdout(out) ? 0 : 1;
    }
    poppler::image image =
        renderer.render_page(page.get(), kRasterDPI, kRasterDPI, 0, 0, static_cast<int>(size.width),
                             static_cast<int>(size.height));
    if (!image.is_valid() || image.format() != poppler::image::format_argb32 ||
        image.width() != size.width || image.height() != size.height) {
      AppendFailure(out, "the page cannot be drawn");
      return WriteStdout(out) ? 0 : 1;
    }
    out.push_back('P');
    AppendU32(out, static_cast<std::uint32_t>(size.width));
    AppendU32(out, static_cast<std::uint32_t>(size.height));
    // poppler's pixels are 32-bit words 0xAARRGGBB; rows go out as R, G, B, A.
    const auto width = static_cast<std::size_t>(size.width);
    const auto* data = reinterpret_cast<const unsigned char*>(image.const_data());
    const auto bytes_per_row = static_cast<std::size_t>(image.bytes_per_row());
    constexpr std::size_t kBand = 1 << 20;
    for (std::int64_t y = 0; y < size.height; ++y) {
      const unsigned char* src = data + static_cast<std::size_t>(y) * bytes_per_row;
      const std::size_t at = out.size();
      out.resize(at + 4 * width);
      auto* dst = reinterpret_cast<unsigned char*>(out.data() + at);
      for (std::size_t x = 0; x < width; ++x, src += 4, dst += 4) {
        std::uint32_t word = 0;
        std::memcpy(&word, src, 4);
        dst[0] = static_cast<unsigned char>(word >> 16);
        dst[1] = static_cast<unsigned char>(word >> 8);
        dst[2] = static_cast<unsigned char>(word);
        dst[3] = static_cast<unsigned char>(word >> 24);
      }
      if (out.size() >= kBand && !WriteStdout(out)) return 1;
    }
    if (!WriteStdout(out)) return 1;
  }
  return 0;
}

}  // namespace

int main() {
  if (!LimitAddressSpace()) return 3;
  poppler::set_debug_error_function(Quiet, nullptr);
  return Run();
}
