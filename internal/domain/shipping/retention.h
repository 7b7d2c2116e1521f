#pragma once

// Ageing of stored labels: a label keeps its payload for a short period, is
// then compacted to a marker (the record that a label was bought), and the
// marker is deleted after a longer period. Bare claims are never touched
// here.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "internal/domain/shipping/model.h"
#include "internal/domain/shipping/ports.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::shipping {

using Days = std::chrono::days;

struct RetentionPolicy {
  std::chrono::nanoseconds payload{0};
  std::chrono::nanoseconds marker{0};
};

enum class RetentionAction : std::uint8_t { kKeep = 0, kCompact = 1, kDelete = 2 };
// "keep", "compact", "delete"; any other value "keep".
std::string_view String(RetentionAction a);

// 7 days of payload, 180 days in all.
RetentionPolicy DefaultRetention();
// Periods of zero or less become their defaults; a marker period below the
// payload period is raised to it.
RetentionPolicy Normalized(RetentionPolicy p);
// What is due for the label at now.
RetentionAction Decide(const RetentionPolicy& policy, const Label& label, clock::Instant now);

struct SweepReport {
  int kept = 0;
  int compacted = 0;
  int deleted = 0;
  int failed = 0;
  int recovery_kept = 0;
  int recovery_compacted = 0;
  int recovery_deleted = 0;
  int recovery_failed = 0;
  friend bool operator==(const SweepReport&, const SweepReport&) = default;
};

class Sweeper;
// Fails without a labels store; the recovery store may be null. Both are
// borrowed for one sweep and outlive the sweeper. The periods are
// normalised.
errs::Result<Sweeper> NewSweeper(LabelRepository* labels, RecoveryRepository* recovery,
                                 std::chrono::nanoseconds payload, std::chrono::nanoseconds marker);

class Sweeper {
 public:
  friend errs::Result<Sweeper> NewSweeper(LabelRepository* labels, RecoveryRepository* recovery,
                                          std::chrono::nanoseconds payload,
                                          std::chrono::nanoseconds marker);

  errs::Result<SweepReport> Sweep(const ctx::Context& ctx, const tenant::ID& tenant,
                                  clock::Instant now) const;
  const RetentionPolicy& policy() const { return policy_; }

 private:
  Sweeper(LabelRepository& labels, RecoveryRepository* recovery, RetentionPolicy policy);
  void SweepRecovery(const ctx::Context& ctx, const tenant::ID& tenant, clock::Instant now,
                     SweepReport& report) const;

  LabelRepository& labels_;
  RecoveryRepository* recovery_;  // may be null
  RetentionPolicy policy_;
};

}  // namespace kalvento::domain::shipping
