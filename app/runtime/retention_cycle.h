#pragma once

// The daily retention cycle: for every pharmacy it compacts the stored
// carrier labels (payloads after the payload period, markers after the marker
// period) and applies the store's retention bounds. A pharmacy that fails is
// logged and the pass goes on with the next.

#include <functional>
#include <memory>

#include "app/runtime/cycles.h"
#include "internal/domain/shipping/retention.h"
#include "internal/platform/clock/clock.h"
#include "internal/services/server/serverinstallation/installation_pharmacies.h"
#include "internal/store/store.h"

namespace kalvento::app::runtime {

inline constexpr std::chrono::hours kRetentionPeriod{24};

// A pharmacy's label retention setting.
using LabelRetentionSource = std::function<errs::Result<domain::shipping::RetentionPolicy>(
    const ctx::Context&, const tenant::ID&)>;

// The pharmacies a pass visits.
using PharmacyList = std::function<errs::Result<std::vector<tenant::ID>>(const ctx::Context&)>;

// The installation's pharmacies as a list source; unset when it names none.
PharmacyList PharmacyListOf(std::shared_ptr<const installation::InstallationPharmacies> pharmacies);

struct RetentionCycleDeps {
  std::shared_ptr<store::Store> store{};
  PharmacyList pharmacies{};  // unset when the installation names no pharmacy
  // Unset without a settings repository: the shipped periods, no label
  // compaction.
  LabelRetentionSource label_retention{};
  std::optional<logx::Logger> log{};
  clock::NowFunc now{};  // the system clock when unset
  TimerFactory timer{};  // RealTimer when unset
};

// The shipped label periods: payloads 7 days, markers 180 days.
domain::shipping::RetentionPolicy ShippedLabelPolicy();

// The pharmacy's label periods; the shipped ones (with a warning) when they
// cannot be read.
domain::shipping::RetentionPolicy LabelRetentionOf(const ctx::Context& c,
                                                   const LabelRetentionSource& source,
                                                   const tenant::ID& tenant,
                                                   const logx::Logger& log);

// One pass over every pharmacy; fails only when the pharmacies cannot be
// read.
PassFunc SweepEveryPharmacy(const RetentionCycleDeps& deps);

// Null (with a warning) when the installation names no pharmacy or the store
// or pharmacies are missing.
std::unique_ptr<PlainCycle> BuildRetentionCycle(RetentionCycleDeps deps);

}  // namespace kalvento::app::runtime
