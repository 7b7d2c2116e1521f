// The workstation's relay frame reader over any bytes: a frame is refused
// with the relay's denial or read, and a frame that was read is written
// back by the server's writer to exactly the bytes read.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/services/network/networkhardware/codec.h"

namespace {

using namespace kalvento;

class Collect final : public networkhardware::Writer {
 public:
  std::string out;
  errs::Result<std::size_t> Write(std::string_view bytes) override {
    out.append(bytes);
    return bytes.size();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const networkhardware::Limits limits{.document_bytes = 1 << 16};
  networkhardware::TextReader reader(bytes);
  auto command = networkhardware::ReadFrame(ctx::Background(), reader, limits);
  if (!command.has_value()) {
    KV_FUZZ_CHECK(errs::Is(command.error(), networkhardware::kErrDenied),
                  "a refused frame is not a denial");
    return 0;
  }
  Collect again;
  KV_FUZZ_CHECK(networkhardware::WriteFrame(ctx::Background(), again, limits, *command).has_value(),
                "a frame that was read cannot be written");
  KV_FUZZ_CHECK(again.out == bytes, "a frame that was read is written differently");
  return 0;
}
