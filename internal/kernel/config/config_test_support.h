#pragma once

// Helpers shared by the configuration tests.

#include <map>
#include <string>

#include "internal/kernel/config/config.h"

namespace kalvento::config::testing {

using Vars = std::map<std::string, std::string, std::less<>>;

// The text of the load's failure, "" when it loads.
inline std::string LoadFailure(const Vars& vars) {
  auto loaded = Load(MapLookup(vars));
  return loaded ? "" : loaded.error().Message();
}

// The single problem line of a load that must fail with exactly one problem
// ("NAME: message"); the whole report otherwise, so a mismatch shows it.
inline std::string OnlyProblem(const Vars& vars) {
  const std::string report = LoadFailure(vars);
  const std::string head = "configuration is invalid (1 problems):\n  - ";
  if (!report.starts_with(head)) return report;
  return report.substr(head.size());
}

// A development desktop, which loads with nothing else set.
inline Vars Desktop(Vars extra = {}) {
  extra.emplace("KALVENTO_DEPLOYMENT", "desktop");
  return extra;
}

}  // namespace kalvento::config::testing
