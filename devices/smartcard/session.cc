/*
 * Turns a Card into an armed LiveSession and runs its two card operations, the PIN check and the
 * signature. Arm tests the configuration once and passes on the card's shared state; VerifyPIN and
 * Sign then only check that this state is present. Both run their commands inside RunGuarded and
 * hand over the PIN digits, the digest and the result slot as copies or shared pointers, since the
 * operation may outlive the call. Sign sends no PIN itself, so a VerifyPIN has to succeed first.
 */
#include <memory>
#include <utility>

#include "devices/smartcard/card.h"
#include "devices/smartcard/card_state.h"
#include "devices/smartcard/errors.h"
#include "devices/smartcard/status.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::devices::smartcard {
namespace {

// The most tries a QES PIN has, for the texts that name it.
constexpr int kPINTries = 3;
constexpr std::size_t kDigestSize = 32;
constexpr std::uint16_t kMasterFile = 0x3F00;
constexpr std::uint16_t kPINDescriptionFile = 0x0015;

// Any key reference but 0x84 is reported as ECDSA, so a further RSA key reference would need its
// own case here.
std::string AlgorithmFor(std::uint8_t key_reference) {
  return key_reference == 0x84 ? "RSA-SHA256" : "ECDSA-SHA256";
}

errs::Result<std::shared_ptr<internal::CardState>> CheckArmed(
    const std::shared_ptr<internal::CardState>& state) {
  if (!state) return errs::Fail(errs::Errorf("%w: this session was never armed", kErrDryRun));
  return state;
}

// Reads the PIN description file below the master file, then selects the QES
// application again (the file selection left it).
errs::Result<PINEncoding> FindPINEncoding(internal::CardState& s, const ctx::Context& c) {
  // A card that answers a step with a status other than OK leaves this default in place, while a
  // failed exchange ends the function with its error.
  PINEncoding encoding = PINEncoding::kFormat2BCD;
  KV_ASSIGN_OR_RETURN(const Response mf, internal::Exchange(s, c, SelectFileCommand(kMasterFile)));
  if (mf.OK()) {
    KV_ASSIGN_OR_RETURN(const Response ef,
                        internal::Exchange(s, c, SelectFileCommand(kPINDescriptionFile)));
    if (ef.OK()) {
      KV_ASSIGN_OR_RETURN(const Response content,
                          internal::Exchange(s, c, ReadBinaryCommand(0, 255)));
      if (content.OK()) encoding = ParsePINEncoding(content.data);
    }
  }
  {
    // The flag is stale once the file selections have been sent. The inner scope gives the mutex
    // back before SelectQES is called.
    sync::MutexLock lock(s.mu);
    s.selected = false;
  }
  KV_TRY(internal::SelectQES(s, c));
  return encoding;
}

}  // namespace

errs::Result<LiveSession> Card::Arm() const {
  if (!Live(state_->cfg.arming)) {
    return errs::Fail(
        errs::Errorf("%w: set Arming to LivePINEntry to allow PIN attempts", kErrDryRun));
  }
  // Only real hardware needs this second consent; the simulator reports kSimulator and passes with
  // the arming setting alone.
  if (state_->transport->Mode() == devices::Mode::kHardware &&
      state_->cfg.hardware_verification != kHardwareVerification) {
    return errs::Fail(
        errs::Errorf("%w: set HardwareVerification to %q once that has actually happened",
                     kErrReaderUnverified, std::string(kHardwareVerification)));
  }
  return LiveSession(state_);
}

errs::Result<void> LiveSession::VerifyPIN(const ctx::Context& c, const PIN& pin) const {
  KV_ASSIGN_OR_RETURN(auto state, CheckArmed(state_));
  // The PIN is copied into the operation: an operation that outlives its
  // guard must not read the caller's value.
  auto digits = std::make_shared<ossl::SecretBytes>(pin.Digits());
  return internal::RunGuarded(
      state, c, internal::SignTimeout(state->cfg),
      [s = state.get(), digits](const ctx::Context& op) -> errs::Result<void> {
        KV_TRY(internal::Ensure(*s, op));
        KV_ASSIGN_OR_RETURN(const int tries, internal::RemainingTries(*s, op));
        // Stops before any PIN data is sent: a wrong PIN on the last try would block it.
        if (tries == 1 && !s->cfg.allow_final_attempt) {
          return errs::Fail(errs::Errorf("%w: %d of %d left", kErrLastAttempt, tries, kPINTries));
        }
        KV_ASSIGN_OR_RETURN(const PINEncoding encoding, FindPINEncoding(*s, op));
        // An ASCII card fails here, before the VERIFY, and so keeps its tries.
        KV_ASSIGN_OR_RETURN(const ossl::SecretBytes block, PINBlock(digits->view(), encoding));
        Command verify = VerifyPINCommand(block.view());
        // The answer stays unchecked for one line so that the PIN block in the command is wiped on
        // the failure path as well.
        auto answer = internal::Exchange(*s, op, verify);
        ossl::Wipe(verify.data);
        if (!answer) return errs::Fail(answer.error());
        // A wrong PIN arrives as a status word in a successful exchange, so both have to be
        // checked.
        if (errs::Error err = Interpret(answer->SW())) return errs::Fail(err);
        return {};
      });
}

errs::Result<Signature> LiveSession::Sign(const ctx::Context& c, std::string_view digest) const {
  KV_ASSIGN_OR_RETURN(auto state, CheckArmed(state_));
  if (digest.size() != kDigestSize) {
    return errs::Fail(errs::Errorf("%w: got %d bytes", kErrDigestSize, digest.size()));
  }
  auto out = std::make_shared<Signature>();
  KV_TRY(internal::RunGuarded(
      state, c, internal::SignTimeout(state->cfg),
      [s = state.get(), out,
       digest = std::string(digest)](const ctx::Context& op) -> errs::Result<void> {
        KV_TRY(internal::Ensure(*s, op));
        // Read anew for every signature: a card exchanged since the last one
        // signs with its own key and reports its own certificate.
        KV_ASSIGN_OR_RETURN(Certificate cert, internal::ReadCertificateFile(*s, op));
        KV_ASSIGN_OR_RETURN(
            const Response mse,
            internal::Exchange(*s, op, ManageSecurityEnvironmentCommand(cert.key_reference)));
        if (errs::Error err = Interpret(mse.SW())) return errs::Fail(err);
        KV_ASSIGN_OR_RETURN(Response pso,
                            internal::Exchange(*s, op, ComputeSignatureCommand(digest)));
        if (errs::Error err = Interpret(pso.SW())) return errs::Fail(err);
        if (pso.data.empty()) {
          return errs::Fail(errs::Errorf("%w: card returned no signature", kErrCardError));
        }
        // Filled only after the checks above have passed. The certificate is moved last because
        // the algorithm is derived from its key reference.
        out->value = std::move(pso.data);
        out->algorithm = AlgorithmFor(cert.key_reference);
        out->mode = s->transport->Mode();
        out->certificate = std::move(cert);
        return {};
      }));
  return std::move(*out);
}

}  // namespace kalvento::devices::smartcard
