#pragma once

// The retention sweep: for every pharmacy it compacts the stored carrier
// labels (payloads after the payload period, markers after the marker
// period) and applies the store's retention bounds. A pharmacy that fails is
// logged and the sweep goes on with the next.

#include <functional>
#include <memory>
#include <optional>

#include "internal/domain/shipping/retention.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/sweeps/pharmacies.h"
#include "internal/store/store.h"

namespace kalvento::sweeps {

// A pharmacy's label retention setting.
using LabelRetentionSource = std::function<errs::Result<domain::shipping::RetentionPolicy>(
    const ctx::Context&, const tenant::ID&)>;

struct RetentionSweepDeps {
  // The runtime's store, which outlives the sweep; a cycle is only built
  // with one.
  store::Store* store = nullptr;
  // The housekeeping view of the store's write latch, which the sweeps
  // write through so that a failed sweep never trips the latch; null for a
  // store without a latch, whose own documents are swept.
  store::Documents* housekeeping = nullptr;
  PharmacyList pharmacies{};  // unset when the installation names no pharmacy
  // Unset without a settings repository: the shipped periods, no label
  // compaction.
  LabelRetentionSource label_retention{};
  std::optional<logx::Logger> log{};
  clock::NowFunc now{};  // the system clock when unset
};

// The shipped label periods: payloads 7 days, markers 180 days.
domain::shipping::RetentionPolicy ShippedLabelPolicy();

// The pharmacy's label periods; the shipped ones (with a warning) when they
// cannot be read.
domain::shipping::RetentionPolicy LabelRetentionOf(const ctx::Context& c,
                                                   const LabelRetentionSource& source,
                                                   const tenant::ID& tenant,
                                                   const logx::Logger& log);

// One sweep over every pharmacy; fails only when the pharmacies cannot be
// read.
SweepFunc SweepEveryPharmacy(const RetentionSweepDeps& deps);

}  // namespace kalvento::sweeps
