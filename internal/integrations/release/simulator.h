#pragma once

// The simulated health-professional card of a demonstration: it behaves like
// a card behind the signature agent (PIN attempts, blocking after three
// wrong PINs, a missing card, a cancelled PIN entry) and signs with the
// installation's release key, so that its signatures can be recognised and
// checked later; they never pass for a pharmacist's qualified signature.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "internal/domain/batchproduction/release.h"
#include "internal/integrations/release/signer.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::release {

enum class Fault : std::uint8_t {
  kNone = 0,
  kNoCard = 1,
  kPINAborted = 2,
  kPINRefused = 3,
  kNoSignature = 4,
};
// "none", "no_card", "pin_aborted", "pin_refused", "no_signature".
std::string_view String(Fault fault);

using FaultFunc = std::function<Fault()>;
using SerialFunc = std::function<std::uint64_t()>;

inline constexpr std::string_view kSimulatedSignerName = "Simulated eHBA";
inline constexpr std::string_view kSimulatedSubject = "CN=Simulated eHBA,OU=Dry run,O=Kalvento";
inline constexpr std::string_view kSimulatedAlgorithm = "SIMULATED-HMAC-SHA256";

class Simulator final : public domain::batchproduction::QESSigner,
                        public domain::batchproduction::QESIdentifier {
 public:
  errs::Result<domain::batchproduction::QESResult> SignRelease(
      const ctx::Context& c, std::string_view payload) const override;
  errs::Result<std::string> SignerName(const ctx::Context& c) const override;
  bool Blocked() const;
  int RemainingPINAttempts() const;

 private:
  friend errs::Result<std::unique_ptr<const Simulator>> NewSimulator(
      clock::NowFunc now, std::shared_ptr<const Signer> signer, FaultFunc fault, SerialFunc serial);
  Simulator(clock::NowFunc now, std::shared_ptr<const Signer> signer, FaultFunc fault,
            SerialFunc serial)
      : now_(std::move(now)),
        signer_(std::move(signer)),
        fault_(std::move(fault)),
        serial_(std::move(serial)) {}
  errs::Result<void> Attempt() const;

  clock::NowFunc now_;
  std::shared_ptr<const Signer> signer_;
  FaultFunc fault_;
  SerialFunc serial_;
  mutable sync::Mutex mu_;
  mutable int wrong_pins_ KV_GUARDED_BY(mu_) = 0;
  mutable bool blocked_ KV_GUARDED_BY(mu_) = false;
};

// Absent fault: always kNone; absent serial: an atomic counter from 1.
errs::Result<std::unique_ptr<const Simulator>> NewSimulator(clock::NowFunc now,
                                                            std::shared_ptr<const Signer> signer,
                                                            FaultFunc fault = nullptr,
                                                            SerialFunc serial = nullptr);

}  // namespace kalvento::integrations::release
