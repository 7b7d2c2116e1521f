#pragma once

// The showroom switch at start: the evidence that a pharmacy holds real data
// (weighing protocols, batch runs, staff accounts) gathered over the store and
// handed to the showroom rules, which decide, store the demonstration settings
// and log the outcome. Nothing here stops the start.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/config/config.h"
#include "internal/kernel/showcase/showcase.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/logger.h"
#include "internal/repository/settings/account_count.h"
#include "internal/services/startup/config.h"
#include "internal/store/store.h"

namespace kalvento::domain::settings {
class Service;
}
namespace kalvento::showroom {

struct ShowcaseOutcome {
  bool applied = false;
  std::string reason;
  // The German text of a refusal.
  std::string detail;
};

// Applies the showroom to the configured pharmacy (KALVENTO_PHARMACY) when
// the configuration asks for it and the pharmacy holds no real data. The
// settings service stores the demonstration settings; without one they
// cannot be stored and the showroom stays off.
ShowcaseOutcome ApplyShowcase(const ctx::Context& c, std::shared_ptr<store::Store> st,
                              std::shared_ptr<domain::settings::Service> settings,
                              const logx::Logger& log, const config::Config& config);

// The three kinds of real record, in the order they are asked: "Protokolle"
// (0 or 1: one weighing protocol record suffices), "Defektur-Ansätze" (batch
// runs) and "Konten" (staff accounts of the settings document).
std::vector<showcase::Source> EvidenceOf(std::shared_ptr<store::Store> st);

// The staff accounts of the settings document (the repository's count).
using repository::settings::CountAccounts;

}  // namespace kalvento::showroom
