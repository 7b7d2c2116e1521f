/*
 * Picks the agent serving a station, names the pharmacist responsible at an instant, and builds
 * two JSON patches for the settings document. Stored agent lists become StationAgent values
 * through AgentList, and both the print and the scale lookup end in ResolveStationAgent. IsDay
 * guards the nomination date when it is written and again when it is read. The functions share no
 * mutable state and need no order of calls; a patch is returned as text and storing it is left to
 * the caller.
 */
#include "internal/domain/settings/agents.h"

#include <cstdio>
#include <map>

#include "internal/domain/settings/scalars.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::domain::settings {

namespace {

std::string TrimCopy(std::string_view text) { return std::string(textfold::TrimSpace(text)); }

// Blank or undecodable text gives an empty list, so a damaged setting reads as "no agent" and not
// as an error. A failed decode returns a fresh list, so elements read before the failure are
// dropped.
std::vector<StationAgent> AgentList(std::string_view raw) {
  std::vector<StationAgent> agents;
  if (jsonx::IsBlank(raw) || !jsonx::Decode(raw, agents)) return {};
  return agents;
}

// The calendar day written yyyy-mm-dd, when it reads back identically.
bool IsDay(std::string_view text) {
  // The length test comes first because it makes the fixed indexes below valid; "2024-2-05" has
  // nine characters and stops here.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  const auto num = [&](std::size_t from, std::size_t n) {
    int v = 0;
    for (std::size_t i = from; i < from + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const int year = num(0, 4);
  const int month = num(5, 2);
  const int day = num(8, 2);
  // The month must be in range before it indexes kDays.
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2024 is a leap year, so 2024-02-29 passes and 2024-02-30 fails; 2023-02-29 fails, as would
  // 1900-02-29.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int last = month == 2 && leap ? 29 : kDays[month - 1];
  return day <= last;
}

std::string DayIn(clock::Instant now, const date::time_zone* zone) {
  const clock::Civil c = clock::ToCivil(now, zone);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
  return buf;
}

bool HttpsWithHost(std::string_view address) {
  auto url = urlx::Parse(address);
  return url && url->scheme == "https" && url->opaque.empty() && !url->user &&
         !url->Hostname().empty();
}

}  // namespace

const jsonx::Fields<StationAgent>& StationAgent::JsonFields() {
  using T = StationAgent;
  // Built once on the first call; the returned reference stays valid afterwards.
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::id>("id"),
      jsonx::Field<&T::label>("label"),
      jsonx::Field<&T::enabled>("enabled"),
      jsonx::Field<&T::url>("url"),
      jsonx::Field<&T::token>("token"),
      jsonx::Field<&T::room>("room"),
      jsonx::Field<&T::default_printer>("defaultPrinter"),
      jsonx::Field<&T::manual>("manual"),
      jsonx::Field<&T::operator_name>("operator"),
  };
  return fields;
}

std::string StationAgent::String() const {
  StationAgent shown = *this;
  // Works on a copy, and leaves an empty token empty so the text still shows that none is set.
  if (!shown.token.empty()) shown.token = std::string(kRedacted);
  return MustEncode(shown);
}

std::optional<StationAgent> ResolveStationAgent(std::span<const StationAgent> agents,
                                                std::string_view station) {
  const std::string id = TrimCopy(station);
  if (!id.empty()) {
    for (const StationAgent& a : agents) {
      // With two enabled agents of one id, the earlier in the list wins. A disabled match falls
      // through to the second loop, which may return another station's agent.
      if (a.id == id && a.IsEnabled()) return a;
    }
  }
  for (const StationAgent& a : agents) {
    if (a.IsEnabled()) return a;
  }
  return std::nullopt;
}

std::optional<StationAgent> PrintAgentFor(const Settings& settings, std::string_view station) {
  return ResolveStationAgent(AgentList(settings.print_agents.text), station);
}

std::optional<StationAgent> ScaleAgentFor(const Settings& settings, std::string_view station) {
  // Scale agents are held as separate raw elements, so they are joined into one JSON array to
  // share AgentList.
  auto list = jsonx::Encode(settings.scale_agents);
  return ResolveStationAgent(list ? AgentList(*list) : std::vector<StationAgent>{}, station);
}

std::string ResponsiblePharmacist(const Settings& settings, clock::Instant now,
                                  const date::time_zone* zone) {
  const Cannabis& c = settings.cannabis;
  if (zone != nullptr) {
    const std::string name = TrimCopy(c.daily_pharmacist_name);
    const std::string day = TrimCopy(c.daily_pharmacist_date);
    // Both sides are yyyy-mm-dd text, so string equality compares days. A blank name or malformed
    // date falls back to the standing pharmacist.
    if (!name.empty() && IsDay(day) && day == DayIn(now, zone)) return name;
  }
  return TrimCopy(c.responsible_pharmacist);
}

const jsonx::Fields<DailyPharmacistNomination>& DailyPharmacistNomination::JsonFields() {
  static const jsonx::Fields<DailyPharmacistNomination> fields{
      jsonx::Field<&DailyPharmacistNomination::name>("dailyPharmacistName"),
      jsonx::Field<&DailyPharmacistNomination::date>("dailyPharmacistDate"),
  };
  return fields;
}

const jsonx::Fields<DailyPharmacistPatch>& DailyPharmacistPatch::JsonFields() {
  static const jsonx::Fields<DailyPharmacistPatch> fields{
      jsonx::Field<&DailyPharmacistPatch::cannabis>("cannabis"),
  };
  return fields;
}

errs::Result<std::string> DailyPharmacistPatch::ValidatedJSON() const {
  DailyPharmacistPatch p;
  p.cannabis.name = TrimCopy(cannabis.name);
  p.cannabis.date = TrimCopy(cannabis.date);
  if (p.cannabis.name.empty() || p.cannabis.date.empty()) {
    return errs::Fail(apperr::New("validation.required"));
  }
  // Checked after the blank test, so an empty date reports validation.required.
  if (!IsDay(p.cannabis.date)) return errs::Fail(apperr::New("validation.malformed"));
  return jsonx::Encode(p);
}

bool Discovered::Identified() const {
  return !TrimCopy(name).empty() || !TrimCopy(street).empty() || !TrimCopy(city).empty();
}

errs::Result<Adoption> AdoptPharmacy(const Pharmacy& current, const Discovered& found) {
  Adoption out;
  // A phone or email alone does not identify a pharmacy, so nothing is adopted.
  if (!found.Identified()) return out;
  std::map<std::string, std::string> adopted;
  const std::pair<const char*, std::pair<const std::string*, const std::string*>> pairs[] = {
      {"name", {&current.name, &found.name}},
      {"officialName", {&current.official_name, &found.official_name}},
      {"street", {&current.street, &found.street}},
      {"zip", {&current.zip, &found.zip}},
      {"city", {&current.city, &found.city}},
      {"phone", {&current.phone, &found.phone}},
      {"email", {&current.email, &found.email}},
  };
  for (const auto& [member, values] : pairs) {
    const std::string value = TrimCopy(*values.second);
    if (value.empty() || !TrimCopy(*values.first).empty()) continue;
    adopted[member] = value;
    out.members.emplace_back(member);
  }
  const std::string logo = TrimCopy(found.logo_url);
  // Unlike the members above, the logo may replace a stored value; equality is tested on trimmed
  // text.
  if (!logo.empty() && logo != TrimCopy(current.logo_url) && HttpsWithHost(logo)) {
    adopted["logoUrl"] = logo;
    out.members.emplace_back("logoUrl");
  }
  // Leaves the patch as an empty string instead of an empty pharmacy object.
  if (adopted.empty()) return out;
  std::map<std::string, std::map<std::string, std::string>> patch{{"pharmacy", adopted}};
  KV_ASSIGN_OR_RETURN(out.patch, jsonx::Encode(patch));
  return out;
}

}  // namespace kalvento::domain::settings
