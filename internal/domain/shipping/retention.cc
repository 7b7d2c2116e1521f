#include "internal/domain/shipping/retention.h"

#include <utility>

#include "internal/domain/shipping/error.h"
#include "internal/platform/enumtable/enumtable.h"

namespace kalvento::domain::shipping {

namespace {

constexpr auto kActions = enumtable::Of<RetentionAction>({
    {RetentionAction::kKeep, "keep"},
    {RetentionAction::kCompact, "compact"},
    {RetentionAction::kDelete, "delete"},
});

}  // namespace

std::string_view String(RetentionAction a) { return kActions.NameOr(a, "keep"); }

RetentionPolicy DefaultRetention() {
  return RetentionPolicy{.payload = Days(7), .marker = Days(180)};
}

RetentionPolicy Normalized(RetentionPolicy p) {
  const RetentionPolicy d = DefaultRetention();
  if (p.payload <= std::chrono::nanoseconds::zero()) p.payload = d.payload;
  if (p.marker <= std::chrono::nanoseconds::zero()) p.marker = d.marker;
  if (p.marker < p.payload) p.marker = p.payload;
  return p;
}

RetentionAction Decide(const RetentionPolicy& policy, const Label& label, clock::Instant now) {
  const RetentionPolicy p = Normalized(policy);
  if (!clock::IsZero(label.created_at) && label.created_at <= now) {
    const auto age = clock::Sub(now, label.created_at);
    if (age >= p.marker) return RetentionAction::kDelete;
    if (age < p.payload) return RetentionAction::kKeep;
  }
  return HasPayload(label) ? RetentionAction::kCompact : RetentionAction::kKeep;
}

errs::Result<Sweeper> NewSweeper(LabelRepository* labels, RecoveryRepository* recovery,
                                 std::chrono::nanoseconds payload,
                                 std::chrono::nanoseconds marker) {
  if (labels == nullptr) {
    return errs::Fail(errs::New("shipping: retention sweep needs label storage"));
  }
  return Sweeper(*labels, recovery,
                 Normalized(RetentionPolicy{.payload = payload, .marker = marker}));
}

Sweeper::Sweeper(LabelRepository& labels, RecoveryRepository* recovery, RetentionPolicy policy)
    : labels_(labels), recovery_(recovery), policy_(policy) {}

errs::Result<SweepReport> Sweeper::Sweep(const ctx::Context& ctx, const tenant::ID& tenant,
                                         clock::Instant now) const {
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(Raise("internal.error", {}, valid.error()));
  }
  auto labels = labels_.List(ctx, tenant);
  if (!labels) return errs::Fail(Raise("internal.error", {}, labels.error()));
  SweepReport report;
  for (const Label& label : *labels) {
    switch (Decide(policy_, label, now)) {
      case RetentionAction::kCompact:
        ++(labels_.Store(ctx, tenant, Marker(label, now)) ? report.compacted : report.failed);
        break;
      case RetentionAction::kDelete:
        ++(labels_.Delete(ctx, tenant, label.order) ? report.deleted : report.failed);
        break;
      case RetentionAction::kKeep:
        ++report.kept;
    }
  }
  if (recovery_) SweepRecovery(ctx, tenant, now, report);
  return report;
}

void Sweeper::SweepRecovery(const ctx::Context& ctx, const tenant::ID& tenant, clock::Instant now,
                            SweepReport& report) const {
  auto entries = recovery_->Pending(ctx, tenant);
  if (!entries) {
    ++report.recovery_failed;
    return;
  }
  for (const Label& entry : *entries) {
    // A claim is only ever removed by recovery or by a person.
    if (!IsReceipt(entry)) {
      ++report.recovery_kept;
      continue;
    }
    switch (Decide(policy_, entry, now)) {
      case RetentionAction::kCompact:
        ++(recovery_->Retain(ctx, tenant, Marker(entry, now)) ? report.recovery_compacted
                                                              : report.recovery_failed);
        break;
      case RetentionAction::kDelete:
        ++(recovery_->Release(ctx, tenant, entry.order) ? report.recovery_deleted
                                                        : report.recovery_failed);
        break;
      case RetentionAction::kKeep:
        ++report.recovery_kept;
    }
  }
}

}  // namespace kalvento::domain::shipping
