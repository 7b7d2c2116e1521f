/*
 * Looks up a collection's fixed bound by name and picks, from a listing the caller supplies, the
 * ids that fall outside it. Nothing is deleted here: Prune only returns ids, and the caller passes
 * in the current time. Label durations are settled separately by Normalised, which works on a
 * copy.
 */
#include "internal/store/retention/bounds.h"

#include <algorithm>
#include <map>

namespace kalvento::store::retention {

namespace {

using std::chrono::hours;

const std::map<std::string, Bound, std::less<>>& Table() {
  // Built once, on the first call. An empty bound marks a known collection without limits, which
  // For reports differently from an absent name.
  static const std::map<std::string, Bound, std::less<>> table{
      {"settings", {}},
      {"products", {}},
      {"product-types", {}},
      {"consumables", {}},
      {"stations", {}},
      {"staff", {}},
      {"network-pairing", {}},
      {"pharmacy-logo", {}},
      {"batches", {}},
      {"protocol", {}},
      {"order-intake-approvals", {}},
      // The label policy's marker replaces these two at sweep time.
      {"shipping-labels", {.max_age = Days(180)}},
      {"shipping-label-recovery", {.max_age = Days(180)}},
      {"shipping-operator-log", {.max_age = Days(180)}},
      {"order-locks", {.max_age = hours(1)}},
      {"feature-leases", {.max_age = hours(2)}},
      {"day-rollups", {.max_age = Days(400), .owns = "analytics-day:"}},
      {"prescription-acceptance-audit", {.max_age = Days(30), .max_entries = 200}},
      {"print-log", {.max_entries = 500}},
      {"order-cache", {.max_age = Days(30)}},
      {"office-cache", {.max_age = Days(30)}},
  };
  return table;
}

}  // namespace

std::optional<Bound> For(const Collection& collection) {
  auto it = Table().find(collection.String());
  if (it == Table().end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Bound::Prune(std::span<const Record> records, clock::Instant now) const {
  std::vector<std::string> chosen;
  if (Unbounded() || records.empty()) return chosen;
  std::vector<Record> sorted(records.begin(), records.end());
  // Stable: records of equal age keep the store's listing order.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Record& a, const Record& b) { return a.Age() > b.Age(); });
  // Counts only records that stay. With max_entries 200 and 201 dated records from today, the
  // first 200 stay and the oldest is chosen.
  int kept = 0;
  for (const Record& r : sorted) {
    // Skipped before counting, so foreign ids never use up a place.
    if (!owns.empty() && !r.id.starts_with(owns)) continue;
    const clock::Instant age = r.Age();
    if (clock::IsZero(age)) {
      ++kept;
    } else if (max_entries > 0 && kept >= max_entries) {
      chosen.push_back(r.id);
    } else if (max_age > std::chrono::nanoseconds::zero() && clock::Sub(now, age) > max_age) {
      // The comparison is strict: a record aged exactly max_age stays.
      chosen.push_back(r.id);
    } else {
      ++kept;
    }
  }
  return chosen;
}

LabelPolicy LabelPolicy::Normalised() const {
  LabelPolicy n = *this;
  if (n.payload <= std::chrono::nanoseconds::zero()) n.payload = Days(7);
  if (n.marker <= std::chrono::nanoseconds::zero()) n.marker = Days(180);
  // Must follow the defaults: payload 200 days with marker unset gives 180, then 200.
  if (n.marker < n.payload) n.marker = n.payload;
  return n;
}

}  // namespace kalvento::store::retention
