/*
 * Keeps the audit list bounded and condenses it for display. The functions work on plain vectors
 * ordered oldest first and hold no state; the caller passes in the current instant where age
 * matters. Appending cleans the new entry and then prunes, while listing and summarizing clean
 * again on the way out, so entries that did not come through the append are bounded too.
 */
#include "internal/domain/prescriptions/audit.h"

#include <algorithm>

namespace kalvento::domain::prescriptions {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

constexpr std::int64_t kDefaultMaxEntries = 200;
constexpr std::int64_t kMaxEntriesCeiling = 1000;
constexpr std::chrono::nanoseconds kDefaultRetention = hours(24 * 30);
constexpr std::chrono::nanoseconds kMinRetention = minutes(1);
constexpr std::chrono::nanoseconds kMaxRetention = hours(24 * 365);
constexpr std::int64_t kDefaultListLimit = 50;
constexpr std::int64_t kDefaultWindowHours = 24;
constexpr std::int64_t kMaxWindowHours = 720;

std::int64_t ClampCount(std::int64_t n) { return std::clamp<std::int64_t>(n, 0, kMaxAuditCount); }

// A marker written before a write: it records an attempt, not a run that
// found or accepted anything.
bool OnlyAttemptMarker(const AuditEntry& e) {
  // A marker that also carries another reason is not a pure marker, and its counts are summed.
  return e.reasons.size() == 1 && e.reasons.begin()->first == kReasonAcceptanceAttempted;
}

}  // namespace

AuditPolicy AuditPolicy::Normalized() const {
  AuditPolicy p = *this;
  // Zero must be replaced before the lower bounds apply; otherwise an unset retention would become
  // one minute instead of 30 days. The resulting maximum lies within 1 to 1000.
  if (p.max_entries == 0) p.max_entries = kDefaultMaxEntries;
  if (p.max_entries < 0) p.max_entries = 1;
  if (p.max_entries > kMaxEntriesCeiling) p.max_entries = kMaxEntriesCeiling;
  if (p.retention == std::chrono::nanoseconds(0)) p.retention = kDefaultRetention;
  if (p.retention < kMinRetention) p.retention = kMinRetention;
  if (p.retention > kMaxRetention) p.retention = kMaxRetention;
  return p;
}

AuditEntry SanitizeAuditEntry(const AuditEntry& entry) {
  AuditEntry out{.at = entry.at,
                 .found = ClampCount(entry.found),
                 .accepted = ClampCount(entry.accepted),
                 .reasons = {}};
  for (const auto& [reason, count] : entry.reasons) {
    if (!reason.IsAutoAcceptanceReason()) continue;
    const std::int64_t n = ClampCount(count);
    // Tested after clamping, so negative counts vanish together with zeros.
    if (n > 0) out.reasons.emplace(reason, n);
  }
  return out;
}

std::vector<AuditEntry> AppendAuditEntry(std::vector<AuditEntry> entries, const AuditEntry& entry,
                                         const AuditPolicy& policy, clock::Instant now) {
  entries.push_back(SanitizeAuditEntry(entry));
  // The new entry gets no exemption: if its instant is older than the retention, it is removed at
  // once.
  return PruneAuditEntries(std::move(entries), policy, now);
}

std::vector<AuditEntry> PruneAuditEntries(std::vector<AuditEntry> entries,
                                          const AuditPolicy& policy, clock::Instant now) {
  const AuditPolicy p = policy.Normalized();
  const clock::Instant oldest = now - p.retention;
  // Strictly older entries go; one exactly at the limit stays.
  std::erase_if(entries, [&](const AuditEntry& e) { return e.at < oldest; });
  const auto max = static_cast<std::size_t>(p.max_entries);
  if (entries.size() > max) {
    // Trims by position, not by instant: with 201 entries and a maximum of 200, the one at the
    // front goes.
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(max));
  }
  return entries;
}

std::vector<AuditEntry> ListAuditEntries(const std::vector<AuditEntry>& entries, std::int64_t limit,
                                         const AuditPolicy& policy) {
  const std::int64_t max = policy.Normalized().max_entries;
  if (limit <= 0) limit = kDefaultListLimit;
  // The cap comes after the default, so a limit of 0 with a maximum of 10 gives 10, not 50.
  if (limit > max) limit = max;
  std::vector<AuditEntry> out;
  for (auto it = entries.rbegin();
       it != entries.rend() && static_cast<std::int64_t>(out.size()) < limit; ++it) {
    out.push_back(SanitizeAuditEntry(*it));
  }
  return out;
}

AuditWindow SummarizeAudit(const std::vector<AuditEntry>& entries, std::int64_t hours_wanted,
                           clock::Instant now) {
  AuditWindow w;
  w.hours = hours_wanted < 1 ? kDefaultWindowHours : std::min(hours_wanted, kMaxWindowHours);
  const clock::Instant start = now - hours(w.hours);
  for (const AuditEntry& raw : entries) {
    const AuditEntry e = SanitizeAuditEntry(raw);
    // Must precede the window test, so that a run older than the window still counts as the last
    // one.
    if (e.at > w.last_run_at) w.last_run_at = e.at;
    // There is no upper bound: an entry later than now is summed as well.
    if (e.at < start) continue;
    if (!OnlyAttemptMarker(e)) {
      w.found += e.found;
      w.accepted += e.accepted;
    }
    for (const auto& [reason, count] : e.reasons) w.reasons[reason] += count;
  }
  return w;
}

}  // namespace kalvento::domain::prescriptions
