/*
 * Builds the retention sweep as one callable that walks the pharmacies in list order. NewPass
 * fixes the logger, clock, document view and repositories once, and each later call of the
 * SweepFunc reuses them through a shared RetentionPass. For a pharmacy the label periods are read
 * first, then labels are compacted if a source of periods is set, and then the store sweep runs
 * with the same periods. Errors of either step are logged, while a failed pharmacy list or an
 * ended context ends the pass with an error.
 */
#include "internal/services/sweeps/retention.h"

#include "internal/repository/shipping/stores.h"
#include "internal/store/retention/sweeper.h"

namespace kalvento::sweeps {
namespace {

namespace shipping = domain::shipping;

// labels and recovery are set only when compaction is true, so CompactLabels must not be called
// otherwise.
struct RetentionPass {
  RetentionSweepDeps deps;
  logx::Logger log;
  store::retention::Sweeper sweeper;
  bool compaction = false;
  std::shared_ptr<shipping::LabelRepository> labels;
  std::shared_ptr<shipping::RecoveryRepository> recovery;

  errs::Result<void> CompactLabels(const ctx::Context& c, const tenant::ID& pharmacy,
                                   clock::Instant now,
                                   const shipping::RetentionPolicy& policy) const {
    // The sweeper is built per call because the periods can differ between pharmacies. It gets raw
    // pointers, which the pass's shared pointers keep valid meanwhile.
    KV_ASSIGN_OR_RETURN(
        shipping::Sweeper sweeper,
        shipping::NewSweeper(labels.get(), recovery.get(), policy.payload, policy.marker));
    KV_ASSIGN_OR_RETURN(shipping::SweepReport r, sweeper.Sweep(c, pharmacy, now));
    log.Info("retention: carrier labels swept", "pharmacy", pharmacy.String(), "kept", r.kept,
             "compacted", r.compacted, "deleted", r.deleted, "failed", r.failed, "recoveryKept",
             r.recovery_kept, "recoveryCompacted", r.recovery_compacted, "recoveryDeleted",
             r.recovery_deleted, "recoveryFailed", r.recovery_failed);
    return {};
  }

  errs::Result<void> Run(const ctx::Context& c) const {
    KV_ASSIGN_OR_RETURN(std::vector<tenant::ID> pharmacies, deps.pharmacies(c));
    for (const tenant::ID& pharmacy : pharmacies) {
      // Checked before each pharmacy, so an ended context returns its error instead of logging a
      // warning for each remaining one.
      if (c.Done()) return errs::Fail(c.Err());
      // Read once and used by both steps below, so they work with the same periods and an
      // unreadable setting is warned about once per pharmacy.
      const shipping::RetentionPolicy policy =
          LabelRetentionOf(c, deps.label_retention, pharmacy, log);
      if (compaction) {
        // A failed compaction is only logged; the store sweep below still runs for this pharmacy.
        if (auto compacted = CompactLabels(c, pharmacy, deps.now(), policy); !compacted) {
          log.Warn("retention: a pharmacy's carrier labels could not be compacted", "pharmacy",
                   pharmacy.String(), "error", compacted.error());
        }
      }
      const store::retention::SweepOutcome swept = sweeper.Sweep(
          c, pharmacy, deps.now(),
          store::retention::LabelPolicy{.payload = policy.payload, .marker = policy.marker});
      if (swept.err) {
        log.Warn("retention: a pharmacy could not be swept whole", "pharmacy", pharmacy.String(),
                 "error", swept.err);
      } else {
        log.Info("retention: swept", "pharmacy", pharmacy.String(), "scanned", swept.report.scanned,
                 "deleted", swept.report.deleted);
      }
    }
    return {};
  }
};

// Without a housekeeping view deps.store is dereferenced, so one of the two must be set.
std::shared_ptr<RetentionPass> NewPass(const RetentionSweepDeps& deps) {
  logx::Logger log = deps.log ? *deps.log : logx::Default();
  store::Documents& housekeeping =
      deps.housekeeping != nullptr ? *deps.housekeeping : deps.store->Documents();
  auto pass = std::make_shared<RetentionPass>(RetentionPass{
      .deps = deps,
      .log = log,
      .sweeper = store::retention::NewSweeper(store::retention::SweepStoreOf(housekeeping)),
      .compaction = static_cast<bool>(deps.label_retention),
      .labels = nullptr,
      .recovery = nullptr});
  // The default goes into the pass's own copy of deps, because Run calls now without testing it;
  // the caller's deps stay unchanged.
  if (!pass->deps.now) pass->deps.now = clock::Now;
  if (pass->compaction) {
    pass->labels = repository::shipping::NewLabelsOver(housekeeping);
    pass->recovery = repository::shipping::NewRecoveryOver(housekeeping);
  }
  return pass;
}

}  // namespace

shipping::RetentionPolicy ShippedLabelPolicy() {
  return shipping::RetentionPolicy{.payload = std::chrono::days(7),
                                   .marker = std::chrono::days(180)};
}

// Without a source the shipped periods are returned silently; the warning is kept for a source
// that was asked and failed.
shipping::RetentionPolicy LabelRetentionOf(const ctx::Context& c,
                                           const LabelRetentionSource& source,
                                           const tenant::ID& tenant, const logx::Logger& log) {
  if (!source) return ShippedLabelPolicy();
  auto read = source(c, tenant);
  if (!read) {
    log.Warn("retention: the label periods could not be read; taking the shipped policy",
             "pharmacy", tenant.String(), "error", read.error());
    return ShippedLabelPolicy();
  }
  return *read;
}

SweepFunc SweepEveryPharmacy(const RetentionSweepDeps& deps) {
  std::shared_ptr<RetentionPass> pass = NewPass(deps);
  // The closure shares ownership of the pass, which therefore outlives this call and the caller's
  // deps.
  return [pass](const ctx::Context& c) { return pass->Run(c); };
}

}  // namespace kalvento::sweeps
