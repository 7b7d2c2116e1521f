#pragma once

// The acceptance audit: one entry per automatic run (and one marker before
// each acceptance write), kept per pharmacy as a bounded list. Counts are
// bounded and unknown reasons dropped wherever an entry enters or leaves
// the store, so a damaged or foreign document cannot inflate the view.

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "internal/domain/prescriptions/model.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"

namespace kalvento::domain::prescriptions {

// Counts by reason.
using ReasonCounts = std::map<prescriptions::Reason, std::int64_t>;

// Every count of an entry lies within 0 to this.
inline constexpr std::int64_t kMaxAuditCount = 10'000;

struct AuditEntry {
  // When the run started.
  clock::Instant at{};
  std::int64_t found = 0;
  std::int64_t accepted = 0;
  // Empty when no reason occurred.
  ReasonCounts reasons{};

  friend bool operator==(const AuditEntry&, const AuditEntry&) = default;
};

struct AuditPolicy {
  // Entries kept per pharmacy: 0 means 200, negative 1, at most 1000.
  std::int64_t max_entries = 0;
  // Age after which an entry goes: 0 means 30 days, at least a minute, at
  // most 365 days.
  std::chrono::nanoseconds retention{0};

  AuditPolicy Normalized() const;
};

struct AuditWindow {
  std::int64_t hours = 0;
  std::int64_t found = 0;
  std::int64_t accepted = 0;
  ReasonCounts reasons{};
  // The newest entry of the whole list; zero when the list is empty.
  clock::Instant last_run_at{};

  friend bool operator==(const AuditWindow&, const AuditWindow&) = default;
};

// Counts clamped to 0..kMaxAuditCount; only automatic-acceptance reasons
// with a count above 0 kept.
AuditEntry SanitizeAuditEntry(const AuditEntry& entry);
// The cleaned entry appended at the end whatever its instant, then pruned.
std::vector<AuditEntry> AppendAuditEntry(std::vector<AuditEntry> entries, const AuditEntry& entry,
                                         const AuditPolicy& policy, clock::Instant now);
// Entries not older than the retention, at most the newest max_entries.
std::vector<AuditEntry> PruneAuditEntries(std::vector<AuditEntry> entries,
                                          const AuditPolicy& policy, clock::Instant now);
// Up to limit (0 or less: 50; at most max_entries) cleaned entries, newest
// first; retention is not applied.
std::vector<AuditEntry> ListAuditEntries(const std::vector<AuditEntry>& entries, std::int64_t limit,
                                         const AuditPolicy& policy);
// The sums of the last hours (below 1: 24; at most 720) before now.
AuditWindow SummarizeAudit(const std::vector<AuditEntry>& entries, std::int64_t hours,
                           clock::Instant now);

// How the automatic acceptance reads and writes the audit.
class AuditRecorder {
 public:
  virtual ~AuditRecorder() = default;
  // Oldest first.
  virtual errs::Result<std::vector<AuditEntry>> ListRuns(const ctx::Context& c,
                                                         const tenant::ID& tenant,
                                                         std::int64_t limit) = 0;
  virtual errs::Result<void> RecordRun(const ctx::Context& c, const tenant::ID& tenant,
                                       const AuditEntry& entry) = 0;
};

}  // namespace kalvento::domain::prescriptions
