#pragma once

// The history filler: reads the shop orders of a span of days in one range
// read, rolls them up per day, stores the closed days and keeps the current
// day in memory for a short while only. FillJobs runs such fills in the
// background, one job per pharmacy, that the user can follow.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/analytics/days.h"
#include "internal/domain/analytics/report.h"
#include "internal/domain/analytics/rollup.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/workers/workers.h"

namespace date {
class time_zone;
}

namespace kalvento::domain::analytics {

// The orders created from `from` (inclusive) to `to` (exclusive).
class OrderRangeSource {
 public:
  virtual ~OrderRangeSource() = default;
  virtual errs::Result<std::vector<Order>> OrdersInRange(const ctx::Context& ctx,
                                                         const tenant::ID& tenant,
                                                         clock::Instant from,
                                                         clock::Instant to) = 0;
};

// A batch of a longer history: the orders and an error; both may be there.
struct RangeBatch {
  std::vector<Order> orders{};
  errs::Error err{};
};

// Optional facets of a source that delivers a longer history in batches,
// named beside the source by whoever builds it.
class ContinuingOrderRange {
 public:
  virtual ~ContinuingOrderRange() = default;
  virtual RangeBatch ContinueRange(const ctx::Context& ctx, const tenant::ID& tenant) = 0;
};
class RangeAcknowledger {
 public:
  virtual ~RangeAcknowledger() = default;
  // Confirms that the last batch was taken.
  virtual errs::Result<void> AcknowledgeRange(const ctx::Context& ctx,
                                              const tenant::ID& tenant) = 0;
};

// The rollups made and the failure that stopped the rest; rollups made
// before a failure are kept.
struct FillResult {
  std::vector<DayRollup> rollups{};
  errs::Error err{};
};

// Zero keys dropped, repeated days dropped, ascending.
std::vector<DayKey> UniqueSortedDays(const std::vector<DayKey>& days);

struct FillerOptions {
  std::shared_ptr<DayRollupStore> store{};
  // May be absent: the filler then fills nothing.
  std::shared_ptr<OrderRangeSource> source{};
  // The source's batches of a longer history and their acknowledgement,
  // each into source's own object; absent for a source read in one piece.
  ContinuingOrderRange* continuing = nullptr;
  RangeAcknowledger* acknowledger = nullptr;
  clock::NowFunc now{};
  // The pharmacy's location; every day is cut in it.
  const date::time_zone* loc = nullptr;
  // How long the current day's rollup is served from memory; 90 s when
  // below 1 ns.
  std::chrono::nanoseconds today_window{};
  // Time limit of one range read; 180 s when below 1 ns.
  std::chrono::nanoseconds timeout{};
};

class Filler {
 public:
  // A missing store, clock or location is a programming error.
  explicit Filler(FillerOptions options);

  bool Supports() const { return source_ != nullptr; }
  // One range read over the first to the last day, then the days rolled up
  // and the closed ones stored, in day order.
  FillResult Fill(const ctx::Context& ctx, const tenant::ID& tenant,
                  const std::vector<DayKey>& days);
  // Today from memory only, within the window; other days from the store.
  errs::Result<std::pair<bool, DayRollup>> Lookup(const ctx::Context& ctx, const tenant::ID& tenant,
                                                  const DayKey& day);
  // Fills the past days of the 30 ending today that have no stored rollup.
  FillResult Warm(const ctx::Context& ctx, const tenant::ID& tenant);
  // Rolls up the source's next history batch and acknowledges it once its
  // days are stored.
  FillResult Continue(const ctx::Context& ctx, const tenant::ID& tenant);

 private:
  struct VolatileRollup {
    DayRollup rollup;
    clock::Instant computed_at;
  };
  FillResult SaveOrders(const ctx::Context& ctx, const tenant::ID& tenant,
                        const std::vector<DayKey>& days, const std::vector<Order>& orders);

  std::shared_ptr<DayRollupStore> store_;
  std::shared_ptr<OrderRangeSource> source_;
  ContinuingOrderRange* const continuing_;
  RangeAcknowledger* const acknowledger_;
  clock::NowFunc now_;
  const date::time_zone* loc_;
  std::chrono::nanoseconds today_window_;
  std::chrono::nanoseconds timeout_;
  sync::Mutex mu_;
  std::map<std::string, VolatileRollup> today_ KV_GUARDED_BY(mu_);  // by tenant
};

// A fill job's state; kNone stands for no job.
enum class FillJobState : std::uint8_t { kNone, kRunning, kCompleted, kFailed };
// "running", "completed" or "failed"; "" for kNone.
std::string_view String(FillJobState state);

struct FillJobSnapshot {
  FillJobState state = FillJobState::kNone;
  // Distinct days submitted to the job.
  std::int64_t total = 0;
  // Days the fill has returned.
  std::int64_t completed = 0;
  std::int64_t revision = 0;
  errs::Error err{};
};

inline constexpr std::size_t kMaxHistoryJobDays = 180;
inline const errs::Error kErrInvalidJobRange = errs::New("invalid history job range");
inline const errs::Error kErrJobsUnavailable = errs::New("history jobs unavailable");
inline const errs::Error kErrJobRangeLimit = errs::New("history job range exceeds limit");
inline const errs::Error kErrFillOmittedDays = errs::New("history fill omitted requested days");

using FillFunc =
    std::function<FillResult(const ctx::Context&, const tenant::ID&, const std::vector<DayKey>&)>;

// Fill jobs that run at the same time, and how many more may wait for one
// of their workers; a submission beyond them finds the jobs unavailable.
inline constexpr int kFillWorkers = 4;
inline constexpr std::size_t kMaxWaitingFills = 64;

// Background fills, at most one task per pharmacy: a submission while the
// pharmacy's job runs only adds days to it. The tasks run on kFillWorkers
// threads owned by the jobs; a job waiting for a worker counts as running.
class FillJobs {
 public:
  // Jobs end when base ends; each job may run for `timeout` in all.
  FillJobs(const ctx::Context& base, std::chrono::nanoseconds timeout, FillFunc fill);
  ~FillJobs();
  FillJobs(const FillJobs&) = delete;
  FillJobs& operator=(const FillJobs&) = delete;

  errs::Result<FillJobSnapshot> Submit(const tenant::ID& tenant, const std::vector<DayKey>& days);
  // A copy of the pharmacy's latest job; false when it has none.
  std::pair<FillJobSnapshot, bool> Snapshot(const tenant::ID& tenant);
  // Refuses further submissions, ends the running jobs through their
  // context and waits for their tasks.
  void Close();

 private:
  struct Job {
    FillJobSnapshot status;
    std::set<DayKey> seen;
    std::vector<DayKey> pending;
  };
  void Run(const ctx::Context& c, const tenant::ID& tenant, const std::shared_ptr<Job>& job);

  sync::Mutex mu_;
  std::map<std::string, std::shared_ptr<Job>> jobs_ KV_GUARDED_BY(mu_);  // by tenant
  ctx::Context ctx_;
  ctx::CancelFunc cancel_ KV_GUARDED_BY(mu_);
  std::chrono::nanoseconds timeout_;
  FillFunc fill_;
  bool closed_ KV_GUARDED_BY(mu_) = false;
  std::int64_t revision_ KV_GUARDED_BY(mu_) = 0;
  // Set once by the constructor; last, so that its threads end first.
  std::unique_ptr<workers::Pool> pool_;
};

}  // namespace kalvento::domain::analytics
