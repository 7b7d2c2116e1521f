// The card driver (card.cc, session.cc) against a hostile card: the
// simulated card answers every command, and the input decides per exchange
// whether the answer passes, is cut, has a byte rewritten, is replaced by
// bytes of its own or the channel fails. Reading the status, certificate and
// PIN tries, PIN entry and signing never crash; a failure is one of the
// driver's faults; a signature handed back is not empty and names its
// algorithm.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "devices/smartcard/card.h"
#include "devices/smartcard/errors.h"
#include "devices/smartcard/simulator.h"
#include "fuzz/fuzz_support.h"

namespace kalvento::fuzz {
namespace {

namespace sc = devices::smartcard;

const std::string& Certificate() {
  static const std::string* der = [] {
    auto made = sc::SimulatedCertificate(
        [](std::size_t n) -> errs::Result<std::string> { return std::string(n, '\x2a'); });
    if (!made) Fail(__FILE__, __LINE__, "certificate", made.error().Message());
    return new std::string(*made);
  }();
  return *der;
}

// The simulated card behind a channel that does what the input says.
class HostileTransport : public sc::Transport {
 public:
  HostileTransport(std::unique_ptr<sc::Simulator> card, Input& in)
      : card_(std::move(card)), in_(in) {}
  errs::Result<void> Close() override { return card_->Close(); }
  errs::Result<void> Connect(const ctx::Context& c) override {
    if (in_.Byte() == 0xff) return errs::Fail(sc::kErrNoCard);
    return card_->Connect(c);
  }
  errs::Result<std::string> Exchange(const ctx::Context& c, std::string_view command) override {
    KV_ASSIGN_OR_RETURN(std::string answer, card_->Exchange(c, command));
    const std::uint8_t op = in_.Byte();
    switch (op % 8) {
      case 4:  // cut
        answer.resize(answer.empty() ? 0 : in_.Byte() % (answer.size() + 1));
        break;
      case 5: {  // one byte rewritten
        const std::uint16_t at = in_.Integer<std::uint16_t>();
        const std::uint8_t value = in_.Byte();
        if (!answer.empty()) answer[at % answer.size()] = static_cast<char>(value);
        break;
      }
      case 6:  // an answer of the input's own
        answer = std::string(in_.Text());
        break;
      case 7:
        return errs::Fail(sc::kErrCardRemoved);
      default:  // passed unchanged
        break;
    }
    return answer;
  }
  devices::Mode Mode() const override { return devices::Mode::kSimulator; }
  std::string Name() const override { return "hostile"; }

 private:
  std::unique_ptr<sc::Simulator> card_;
  Input& in_;
};

bool DriverFault(const errs::Error& err) {
  for (const errs::Error* known :
       {&sc::kErrMalformedAPDU, &sc::kErrMalformedResponse, &sc::kErrNoHolderName,
        &sc::kErrLastAttempt, &sc::kErrNoCertificate, &sc::kErrWrongPIN, &sc::kErrPINRequired,
        &sc::kErrCardBlocked, &sc::kErrCardRefused, &sc::kErrFileNotFound, &sc::kErrKeyNotFound,
        &sc::kErrNotSupported, &sc::kErrCardError, &sc::kErrNoCard, &sc::kErrCardRemoved,
        &sc::kErrNoQESApplication, &sc::kErrNotConnected,
        // A card whose PIN file announces ASCII digits gets no PIN sent.
        &sc::kErrASCIIPINEncoding}) {
    if (errs::Is(err, *known)) return true;
  }
  return false;
}

template <class T>
void CheckFault(const errs::Result<T>& r, std::string_view what) {
  if (!r) KV_FUZZ_CHECK(DriverFault(r.error()), std::string(what) + ": " + r.error().Message());
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  namespace sc = devices::smartcard;
  fuzz::Input in(data, size);
  const std::uint8_t flags = in.Byte();
  sc::SimulatorOptions opts;
  opts.certificate = fuzz::Certificate();
  auto card_sim = sc::NewSimulator(std::move(opts));
  KV_FUZZ_CHECK(card_sim.has_value(), "simulator");
  sc::Config config;
  config.arming = sc::Arming::kLivePINEntry;
  config.allow_final_attempt = (flags & 1) != 0;
  auto card =
      sc::Card::New(std::make_unique<fuzz::HostileTransport>(std::move(*card_sim), in), config);
  KV_FUZZ_CHECK(card.has_value(), "card");
  const ctx::Context c = ctx::Background();

  fuzz::CheckFault(card->Probe(c), "probe");
  auto cert = card->ReadCertificate(c);
  fuzz::CheckFault(cert, "certificate");
  auto tries = card->RemainingPINTries(c);
  fuzz::CheckFault(tries, "tries");
  if (tries) KV_FUZZ_CHECK(*tries >= 0, std::to_string(*tries));

  auto session = card->Arm();
  KV_FUZZ_CHECK(session.has_value(), session.error().Message());
  const std::string pin_text = (flags & 2) ? "111111" : std::string(sc::kSimulatorDefaultPIN);
  auto verified = session->VerifyPIN(c, *sc::NewPIN(pin_text));
  fuzz::CheckFault(verified, "verify");
  auto signature = session->Sign(c, std::string(32, '\x5a'));
  fuzz::CheckFault(signature, "sign");
  if (signature) {
    KV_FUZZ_CHECK(!signature->value.empty(), "empty signature");
    KV_FUZZ_CHECK(signature->algorithm == "RSA-SHA256" || signature->algorithm == "ECDSA-SHA256",
                  signature->algorithm);
  }
  KV_FUZZ_CHECK(card->Close().has_value(), "close");
  return 0;
}
