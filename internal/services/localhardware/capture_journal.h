#pragma once

// The capture journal of the workstation's hardware, as the weighing relay
// uses it: a weight taken on the balance is kept pending until the server
// has recorded it, then committed and handed to the balance as the weight
// on the pan.

#include <optional>
#include <string_view>

#include "internal/domain/weighing/values.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/localhardware/capture.h"
#include "internal/services/localhardware/hardware.h"

namespace kalvento::services::localhardware {

class HardwareCaptures final {
 public:
  explicit HardwareCaptures(NetworkLocalHardware& hardware) : hw_(hardware) {}

  // The capture journal's entry.
  errs::Result<std::optional<LocalCaptureState>> Capture(const ctx::Context& c);
  // Stores a pending capture (its previous entry taken from the committed
  // capture still on the pan); scale.capture_pending while another waits.
  errs::Result<void> PrepareCapture(const ctx::Context& c, LocalCaptureState pending);
  // Drops the pending capture of that id and tenant, the committed one
  // before it staying; anything else is left alone.
  errs::Result<void> DiscardCapture(const ctx::Context& c, const tenant::ID& tenant,
                                    std::string_view capture_id);
  // Marks the journal's pending capture of that value and tenant committed
  // and hands the weight on the pan to the balance; a repeated commit is
  // harmless.
  errs::Result<void> CommitCapture(const ctx::Context& c, const tenant::ID& tenant,
                                   std::string_view capture_id,
                                   const domain::weighing::Measurement& measurement);
  // The balance in use is the simulated one (whose captures the journal
  // does not keep).
  bool BalanceSimulated() const { return hw_.BalanceSimulated(); }

 private:
  NetworkLocalHardware& hw_;
};

}  // namespace kalvento::services::localhardware
