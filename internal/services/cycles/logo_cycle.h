#pragma once

// The background cycle that keeps the pharmacy's logo current: every 60 s
// from the previous pass's start, the first one interval after the start,
// at most 15 s per pharmacy. On the server the pharmacy's master data keep
// the logo of the pharmacy whose data it serves; elsewhere the logo service
// keeps the installation's pharmacy's logo, under the server's data gate
// where there is one.

#include <chrono>
#include <memory>
#include <optional>

#include "internal/integrations/pharmacylogo/logo_surface.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/cycles/freshness_cycle.h"
#include "internal/services/cycles/retention_cycle.h"
#include "internal/services/server/serverinstallation/installation_pharmacies.h"
#include "internal/services/server/servermanagement/data_gate.h"
#include "internal/services/server/servermanagement/pharmacy.h"

namespace kalvento::cycles {

inline constexpr std::chrono::seconds kLogoCycleInterval{60};
inline constexpr std::chrono::seconds kLogoPassTimeout{15};

// What the cycle reads of the installation's integrations.
struct LogoCycleSources {
  // The server's pharmacy master data with the pharmacies whose data the
  // installation refreshes; both or neither.
  std::shared_ptr<servermanagement::Pharmacy> master_data{};
  PharmacyList data_pharmacies{};
  bool demo = false;
  // The pharmacy the installation runs for; absent: no logo cycle.
  std::shared_ptr<const app::installation::InstallationPharmacies> pharmacies{};
  // The server's data gate, taken for reading around each pass; may be
  // absent.
  std::shared_ptr<servermanagement::DataGate> gate{};
  clock::NowFunc now{};  // the system clock when unset
  TimerFactory timer{};  // real timers when unset
};

// The freshness cycle's options, or nothing when there is no logo cycle:
// neither master data nor a keeper of the logo (usually the routes' logo
// service) in an installation that is no demonstration and names its
// pharmacy.
std::optional<FreshnessCycleOptions> PharmacyLogoCycleOptions(
    const LogoCycleSources& integrations, const logx::Logger& log,
    std::shared_ptr<::kalvento::pharmacylogo::LogoKeeper> keeper);

// The cycle of those options, not yet started; null when there is none.
std::unique_ptr<FreshnessCycle> BuildPharmacyLogoCycle(
    const LogoCycleSources& integrations, const logx::Logger& log,
    std::shared_ptr<::kalvento::pharmacylogo::LogoKeeper> keeper);

}  // namespace kalvento::cycles
