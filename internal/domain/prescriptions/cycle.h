#pragma once

// One automatic acceptance cycle for one pharmacy: every new prescription
// of an allowed provider that matches the catalogue without doubt and is
// covered by stock is confirmed at the source, after a re-read from the
// platform itself and a re-check against the fresh data. The caller holds
// the pharmacy's lease kLeaseName for the whole cycle.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "internal/domain/prescriptions/audit.h"
#include "internal/domain/prescriptions/provider.h"
#include "internal/domain/prescriptions/source.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::domain::prescriptions {

// At most this many prescriptions are written per cycle.
inline constexpr std::size_t kMaxCandidates = 20;

// Called immediately before every status write.
using AuditMarker = std::function<errs::Result<void>(const ctx::Context&)>;

struct CycleOptions {
  tenant::ID tenant{};
  std::shared_ptr<prescriptions::Source> source{};
  // The source's re-read from the platform, usually into source's object;
  // without it no cycle writes (every candidate fails revalidation).
  AuthoritativeAcceptanceRefresher* refresher = nullptr;
  GateSettings gate{};
  std::string mail_template_id{};
  // Absent: the patient and a copy to the pharmacy.
  std::optional<MailPolicy> mail{};
  std::optional<std::string> mail_subject{};
  std::optional<std::string> mail_text{};
  AuditMarker audit_marker{};
  clock::NowFunc now{};

  // The first thing missing, joined with kErrCycleMisconfigured.
  errs::Result<void> Validate() const;
};

struct CycleSummary {
  // The clock reading when the cycle started.
  clock::Instant at{};
  // New prescriptions loaded.
  std::int64_t found = 0;
  std::int64_t accepted = 0;
  // Only automatic-acceptance reasons are ever counted.
  ReasonCounts reasons{};

  // The cleaned audit entry of the summary.
  prescriptions::AuditEntry AuditEntry() const;
  // Adds one to the reason's count, when it is an automatic-acceptance
  // reason.
  void Count(const prescriptions::Reason& reason, std::int64_t n = 1);

  friend bool operator==(const CycleSummary&, const CycleSummary&) = default;
};

// Fails only for invalid options, with an empty summary; every other
// failure is a reason in the summary.
errs::Result<CycleSummary> RunCycle(const ctx::Context& c, const CycleOptions& options);

}  // namespace kalvento::domain::prescriptions
