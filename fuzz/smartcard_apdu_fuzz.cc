// Card APDUs: a decoded command encodes back to exactly its bytes, a decoded
// response likewise; the simulated card answers any command with a status
// word; the PIN description reader takes any content.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "devices/smartcard/apdu.h"
#include "devices/smartcard/pin.h"
#include "devices/smartcard/simulator.h"
#include "fuzz/fuzz_support.h"

namespace kalvento::fuzz {
namespace {

void CommandRoundTrip(std::string_view bytes) {
  auto cmd = devices::smartcard::ParseCommand(bytes);
  if (!cmd) return;
  auto encoded = cmd->Bytes();
  KV_FUZZ_CHECK(encoded.has_value(), encoded.error().Message());
  KV_FUZZ_CHECK(*encoded == bytes, "re-encoded command differs");
}

void ResponseRoundTrip(std::string_view bytes) {
  auto r = devices::smartcard::ParseResponse(bytes);
  KV_FUZZ_CHECK(r.has_value() == (bytes.size() >= 2), "status word rule");
  if (r) KV_FUZZ_CHECK(r->Bytes() == bytes, "re-encoded response differs");
}

// A fresh card for every input, so that an input's answer does not depend on
// the inputs before it; the certificate is generated once.
std::unique_ptr<devices::smartcard::Simulator> FreshCard() {
  static const std::string certificate = [] {
    auto der = devices::smartcard::SimulatedCertificate(
        [](std::size_t n) -> errs::Result<std::string> { return std::string(n, '\x2a'); });
    if (!der) std::abort();
    return *der;
  }();
  devices::smartcard::SimulatorOptions opts;
  opts.certificate = certificate;
  auto made = devices::smartcard::NewSimulator(std::move(opts));
  if (!made) std::abort();
  return std::move(*made);
}

void SimulatorAnswers(std::string_view bytes) {
  auto sim = FreshCard();
  const ctx::Context c = ctx::Background();
  KV_FUZZ_CHECK(sim->Connect(c).has_value(), "connect");
  // The input as one command, then split into length-prefixed commands.
  auto answer = sim->Exchange(c, bytes);
  KV_FUZZ_CHECK(answer.has_value() && answer->size() >= 2, "the simulator answers");
  Input in(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  while (!in.empty()) {
    auto each = sim->Exchange(c, in.Text());
    KV_FUZZ_CHECK(each.has_value() && each->size() >= 2, "the simulator answers");
  }
  KV_FUZZ_CHECK(sim->TriesLeft() >= 0 && sim->TriesLeft() <= 3, "tries out of range");
  KV_FUZZ_CHECK(!sim->Blocked() || sim->TriesLeft() == 0, "blocked with tries left");
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz::CommandRoundTrip(bytes);
  fuzz::ResponseRoundTrip(bytes);
  fuzz::SimulatorAnswers(bytes);
  const auto encoding = devices::smartcard::ParsePINEncoding(bytes);
  KV_FUZZ_CHECK(encoding == devices::smartcard::PINEncoding::kASCII ||
                    encoding == devices::smartcard::PINEncoding::kFormat2BCD,
                "encoding");
  return 0;
}
