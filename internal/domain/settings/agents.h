#pragma once

// Small operations over the settings document: the print or scale agent
// that serves a station, the pharmacist responsible on a day, the patch that
// nominates today's pharmacist, and the patch that fills empty pharmacy
// master data from data found elsewhere. Nothing here stores anything.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/settings/settings.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::domain::settings {

// One element of printAgents or scaleAgents; members it does not name are
// ignored when reading.
struct StationAgent {
  std::string id{};
  std::string label{};
  // Missing means enabled.
  std::optional<bool> enabled{};
  std::string url{};
  std::string token{};
  std::string room{};
  std::string default_printer{};
  bool manual = false;
  std::string operator_name{};

  bool IsEnabled() const { return enabled.value_or(true); }
  // The token is a secret: the text form shows the redaction marker for it.
  std::string String() const;

  static const jsonx::Fields<StationAgent>& JsonFields();
  friend bool operator==(const StationAgent&, const StationAgent&) = default;
};

// The first enabled agent of the (trimmed) station, else the first enabled
// agent of the list; nullopt when none is enabled.
std::optional<StationAgent> ResolveStationAgent(std::span<const StationAgent> agents,
                                                std::string_view station);
std::optional<StationAgent> PrintAgentFor(const Settings& settings, std::string_view station);
std::optional<StationAgent> ScaleAgentFor(const Settings& settings, std::string_view station);

// The standing responsible pharmacist, or the pharmacist nominated for the
// day that now falls on in the zone. Without a zone the nomination is not
// consulted.
std::string ResponsiblePharmacist(const Settings& settings, clock::Instant now,
                                  const date::time_zone* zone);

struct DailyPharmacistNomination {
  std::string name{};
  // yyyy-mm-dd.
  std::string date{};

  static const jsonx::Fields<DailyPharmacistNomination>& JsonFields();
};

// {"cannabis": {"dailyPharmacistName", "dailyPharmacistDate"}}.
struct DailyPharmacistPatch {
  DailyPharmacistNomination cannabis{};

  // The patch with the trimmed values. validation.required for a blank
  // name or date; validation.malformed for a date that is not a real
  // yyyy-mm-dd day.
  errs::Result<std::string> ValidatedJSON() const;

  static const jsonx::Fields<DailyPharmacistPatch>& JsonFields();
};

// Pharmacy master data found elsewhere.
struct Discovered {
  std::string name{};
  std::string official_name{};
  std::string street{};
  std::string zip{};
  std::string city{};
  std::string phone{};
  std::string email{};
  std::string logo_url{};

  // Whether the trimmed name, street or city is set.
  bool Identified() const;
};

struct Adoption {
  // {"pharmacy": {...}}, members in key order; empty when nothing is adopted.
  std::string patch{};
  // The adopted member names in adoption order.
  std::vector<std::string> members{};
};

// Fills empty members of the current pharmacy from found data. The logo
// address is adopted whenever a different one is found, but only an https
// address with a host: it is fetched later.
errs::Result<Adoption> AdoptPharmacy(const Pharmacy& current, const Discovered& found);

}  // namespace kalvento::domain::settings
