// The PNG decoder on any bytes: it never crashes, every refusal is one of
// its kinds, and every picture it gives keeps the limits and has planes of
// exactly its size.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "internal/documents/pngdecode/pngdecode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento::documents::pngdecode;
  namespace errs = kalvento::errs;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto image = Decode(bytes);
  if (!image) {
    const errs::Error& e = image.error();
    const bool known = errs::Is(e, kErrNotPNG) || errs::Is(e, kErrMalformed) ||
                       errs::Is(e, kErrFileTooLarge) || errs::Is(e, kErrImageDataTooLarge) ||
                       errs::Is(e, kErrTooManyChunks) || errs::Is(e, kErrTooLarge) ||
                       errs::Is(e, kErrBitDepth) || errs::Is(e, kErrInterlaced);
    KV_FUZZ_CHECK(known, e.Message());
    return 0;
  }
  const std::size_t pixels = static_cast<std::size_t>(image->width) * image->height;
  KV_FUZZ_CHECK(image->width > 0 && image->height > 0, "empty picture");
  KV_FUZZ_CHECK(image->width <= 4096 && image->height <= 4096 && pixels <= 4'000'000, "limits");
  KV_FUZZ_CHECK(image->rgb.size() == pixels * 3, "colour plane size");
  KV_FUZZ_CHECK(image->alpha.empty() || image->alpha.size() == pixels, "alpha plane size");
  if (!image->alpha.empty()) {
    bool translucent = false;
    for (char a : image->alpha) translucent = translucent || static_cast<unsigned char>(a) != 255;
    KV_FUZZ_CHECK(translucent, "alpha plane of an opaque picture");
  }
  return 0;
}
