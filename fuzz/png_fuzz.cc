// The PNG decoder and its chunk frames: any bytes are decoded or refused
// without crashing, and a decoded image survives the encoder unchanged.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/platform/png/png.h"

namespace kalvento::fuzz {
namespace {

// The frame walk that the strict scan and the document toolkit's own scan
// share: every frame lies inside the file and the walk always advances.
void WalkFrames(std::string_view file) {
  if (!file.starts_with(png::kSignature)) return;
  std::size_t offset = png::kSignature.size();
  std::size_t frames = 0;
  while (auto frame = png::ReadFrame(file, offset)) {
    KV_FUZZ_CHECK(frame->next >= offset + 12 && frame->next <= file.size(), "frame outside");
    KV_FUZZ_CHECK(frame->chunk.data.size() == frame->next - offset - 12, "frame length");
    offset = frame->next;
    ++frames;
  }
  if (auto chunks = png::ScanChunks(file)) {
    KV_FUZZ_CHECK(chunks->size() == frames, "the strict scan saw other frames");
  }
}

void Decode(std::string_view file) {
  WalkFrames(file);
  const png::Limits limits{.max_width = 2048, .max_height = 2048};
  auto image = png::Decode(file, limits);
  auto header = png::ReadHeader(file);
  if (!image) return;
  KV_FUZZ_CHECK(header.has_value(), "decoded without a header");
  KV_FUZZ_CHECK(image->width == header->width && image->height == header->height, "");
  KV_FUZZ_CHECK(image->pix.size() == std::size_t{image->width} * image->height * 4, "");
  const std::string encoded = png::Encode(*image);
  auto again = png::Decode(encoded, limits);
  KV_FUZZ_CHECK(again.has_value() && *again == *image, "encoder round trip");
  KV_FUZZ_CHECK(png::Encode(*again) == encoded, "encoder is not deterministic");
}

void Inflate(Input& in) {
  const std::size_t size = in.Integer<std::uint16_t>();
  auto out = png::InflateExact(in.Rest(), size);
  KV_FUZZ_CHECK(!out || out->size() == size, "inflated to another size");
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input in(data, size);
  if (in.Byte() % 4 == 0) {
    fuzz::Inflate(in);
  } else {
    fuzz::Decode(in.Rest());
  }
  return 0;
}
