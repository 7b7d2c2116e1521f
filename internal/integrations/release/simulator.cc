/*
 * Imitates a signing card: a signing call first goes through a PIN step that can be told to fail,
 * and only then gets a MAC over the payload from the shared signer. NewSimulator checks the
 * required parts and fills in the optional functions. The wrong-PIN count and the blocked flag are
 * the shared mutable state, changed only in Attempt under mu_. Nothing here clears the flag, so a
 * blocked card stays blocked for the life of the object.
 */
#include "internal/integrations/release/simulator.h"

#include "internal/integrations/release/errors.h"
#include "internal/platform/enumtable/enumtable.h"
#include "internal/platform/format/format.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::release {

namespace bp = domain::batchproduction;

namespace {
constexpr int kMaxWrongPINs = 3;
}  // namespace

namespace {

constexpr auto kFaults = enumtable::Of<Fault>({
    {Fault::kNone, "none"},
    {Fault::kNoCard, "no_card"},
    {Fault::kPINAborted, "pin_aborted"},
    {Fault::kPINRefused, "pin_refused"},
    {Fault::kNoSignature, "no_signature"},
});

}  // namespace

std::string_view String(Fault fault) { return kFaults.NameOr(fault, "none"); }

errs::Result<std::unique_ptr<const Simulator>> NewSimulator(clock::NowFunc now,
                                                            std::shared_ptr<const Signer> signer,
                                                            FaultFunc fault, SerialFunc serial) {
  if (!now) {
    return errs::Fail(
        errs::Errorf("%w: the simulated card needs a clock", kErrUnusableConfiguration));
  }
  if (!signer) {
    return errs::Fail(
        errs::Errorf("%w: the simulated card needs the installation's release key, "
                     "or nothing it signs could be verified afterwards",
                     kErrUnusableConfiguration));
  }
  if (!fault) fault = [] { return Fault::kNone; };
  if (!serial) {
    // The counter sits behind a shared_ptr because std::function needs a copyable callable and an
    // atomic cannot be copied; copies of the function go on counting together. fetch_add returns
    // the old value, so the first serial is 1.
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    serial = [counter] { return counter->fetch_add(1) + 1; };
  }
  // Plain new, because the constructor is private: this function is a friend, std::make_unique is
  // not.
  return std::unique_ptr<const Simulator>(
      new Simulator(std::move(now), std::move(signer), std::move(fault), std::move(serial)));
}

// Plays the PIN entry. The first two refusals return kErrPINRefused, the third without a pass in
// between kErrCardBlocked. A missing card or a cancelled entry leaves the count as it was.
errs::Result<void> Simulator::Attempt() const {
  sync::MutexLock lock(mu_);
  if (blocked_) return errs::Fail(kErrCardBlocked);
  switch (fault_()) {
    case Fault::kNoCard:
      return errs::Fail(kErrNoCard);
    case Fault::kPINAborted:
      return errs::Fail(kErrPINCancelled);
    case Fault::kPINRefused:
      if (++wrong_pins_ >= kMaxWrongPINs) {
        blocked_ = true;
        return errs::Fail(kErrCardBlocked);
      }
      return errs::Fail(kErrPINRefused);
    case Fault::kNone:
    case Fault::kNoSignature:
      break;
  }
  wrong_pins_ = 0;
  return {};
}

errs::Result<bp::QESResult> Simulator::SignRelease(const ctx::Context& c,
                                                   std::string_view payload) const {
  // Both checks stand before Attempt, so a cancelled context or an empty payload neither costs a
  // PIN try nor resets the count.
  if (auto err = c.Err()) return errs::Fail(err);
  if (payload.empty()) return errs::Fail(kErrNothingToSign);
  KV_TRY(Attempt());
  // A success with an empty value: the PIN passed but no signature came, so callers must look at
  // the value too. No serial is drawn.
  if (fault_() == Fault::kNoSignature) return bp::QESResult{};
  bp::QESResult out;
  out.value = "SIM1:" + signer_->Mac(kSimulatedCardTag, payload);
  out.algorithm = std::string(kSimulatedAlgorithm);
  out.container = bp::SignatureContainer::kSimulated;
  out.certificate = bp::Certificate{.subject = std::string(kSimulatedSubject),
                                    .serial = format::Sprintf("%s%09d", "sim-", serial_())};
  out.signer_name = std::string(kSimulatedSignerName);
  return out;
}

errs::Result<std::string> Simulator::SignerName(const ctx::Context& c) const {
  if (auto err = c.Err()) return errs::Fail(err);
  {
    sync::MutexLock lock(mu_);
    if (blocked_) return errs::Fail(kErrCardBlocked);
  }
  if (fault_() == Fault::kNoCard) return errs::Fail(kErrNoCard);
  return std::string(kSimulatedSignerName);
}

bool Simulator::Blocked() const {
  sync::MutexLock lock(mu_);
  return blocked_;
}

int Simulator::RemainingPINAttempts() const {
  sync::MutexLock lock(mu_);
  return blocked_ ? 0 : kMaxWrongPINs - wrong_pins_;
}

}  // namespace kalvento::integrations::release
