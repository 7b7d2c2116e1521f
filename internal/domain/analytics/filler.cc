/*
 * Turns shop orders into one rollup per local day and runs such fills in the background. Fill,
 * Warm and Continue all end in SaveOrders, which stores past days and keeps today's rollup in
 * memory under a lock, where Lookup finds it. FillJobs holds one job per tenant: Submit adds days
 * to it and Run, on a pool thread, drains them round by round through the fill function. Job state
 * is read and changed only under the jobs' mutex, which is not held while a fill runs.
 */
#include "internal/domain/analytics/filler.h"

#include <algorithm>
#include <set>
#include <utility>

#include "internal/domain/analytics/error.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::domain::analytics {
namespace {

constexpr std::chrono::seconds kDefaultTodayWindow{90};
constexpr std::chrono::seconds kDefaultCrawlTimeout{180};

// Zero and negative durations both count as not given, so an option left at its initial value gets
// the default.
std::chrono::nanoseconds OrDefault(std::chrono::nanoseconds d, std::chrono::nanoseconds dflt) {
  return d < std::chrono::nanoseconds(1) ? dflt : d;
}

}  // namespace

std::string_view String(FillJobState state) {
  switch (state) {
    case FillJobState::kRunning:
      return "running";
    case FillJobState::kCompleted:
      return "completed";
    case FillJobState::kFailed:
      return "failed";
    case FillJobState::kNone:
      break;
  }
  return "";
}

// Callers rely on the order: Fill takes the front and back as the bounds of its read. For example
// 2 March, the zero key, 1 March, 2 March becomes 1 March, 2 March.
std::vector<DayKey> UniqueSortedDays(const std::vector<DayKey>& days) {
  std::set<DayKey> unique;
  for (const DayKey& d : days) {
    if (!d.IsZero()) unique.insert(d);
  }
  return {unique.begin(), unique.end()};
}

// The two raw pointers lead into the source's own object, so they are taken only when source_ is
// there to keep it alive. The test reads source_ because options.source has been moved from by
// then.
Filler::Filler(FillerOptions options)
    : store_(std::move(options.store)),
      source_(std::move(options.source)),
      continuing_(source_ != nullptr ? options.continuing : nullptr),
      acknowledger_(source_ != nullptr ? options.acknowledger : nullptr),
      now_(std::move(options.now)),
      loc_(options.loc),
      today_window_(OrDefault(options.today_window, kDefaultTodayWindow)),
      timeout_(OrDefault(options.timeout, kDefaultCrawlTimeout)) {
  if (store_ == nullptr) throw errs::Panic("analytics: the filler needs a rollup store");
  if (!now_) throw errs::Panic("analytics: the filler needs a clock");
  if (loc_ == nullptr) throw errs::Panic("analytics: the filler needs the pharmacy's location");
}

// No days is a success even without a source, since that is checked first. Days with gaps still
// cost one read over the whole span; SaveOrders then drops the orders of days that were not asked
// for.
FillResult Filler::Fill(const ctx::Context& ctx, const tenant::ID& tenant,
                        const std::vector<DayKey>& days) {
  if (auto ok = CheckTenant(tenant); !ok) return {.err = ok.error()};
  const std::vector<DayKey> sorted = UniqueSortedDays(days);
  if (sorted.empty()) return {};
  if (source_ == nullptr) return {.err = NewError(apperr::Code("analytics.source_unsupported"))};
  auto [limited, cancel] = ctx::WithTimeout(ctx, timeout_);
  auto orders =
      source_->OrdersInRange(limited, tenant, sorted.front().Start(loc_), sorted.back().End(loc_));
  // Must be read before cancel(), which ends the context too and would make any failed read look
  // like a timeout.
  const bool ended = limited.Done();
  cancel();
  if (!orders) {
    if (ended) return {.err = CrawlTimeout(timeout_, orders.error())};
    return {.err = DayFillFailed("", orders.error())};
  }
  // Saving runs under the caller's context, so the limit of the read does not cut it short.
  return SaveOrders(ctx, tenant, sorted, *orders);
}

FillResult Filler::SaveOrders(const ctx::Context& ctx, const tenant::ID& tenant,
                              const std::vector<DayKey>& days, const std::vector<Order>& orders) {
  std::map<DayKey, std::vector<Order>> by_day;
  // Gives each requested day an entry, so a day without orders still gets a rollup and does not
  // count as omitted in FillJobs::Run.
  for (const DayKey& d : days) by_day[d];
  for (const Order& o : orders) {
    if (clock::IsZero(o.created_at)) continue;
    auto it = by_day.find(DayOf(o.created_at, loc_));
    if (it != by_day.end()) it->second.push_back(o);
  }
  // The clock is read once, so that today stays the same day for the whole loop even if midnight
  // passes.
  const clock::Instant now = now_();
  const DayKey today = DayOf(now, loc_);
  FillResult out;
  for (const auto& [day, day_orders] : by_day) {
    DayRollup rollup = AggregateDayRollup(day, day_orders);
    if (day == today) {
      sync::MutexLock lock(mu_);
      today_[tenant.String()] = VolatileRollup{.rollup = rollup, .computed_at = now};
    } else if (day.Before(today)) {
      // The map is walked in ascending order, so a failure leaves the earlier days saved and
      // returned and the later ones untouched. If the second of three days fails, one rollup comes
      // back with the error.
      auto saved = store_->SaveDayRollup(ctx, tenant, rollup);
      if (!saved) {
        out.err = DayFillFailed(day.String(), saved.error());
        return out;
      }
    }
    // Reached by future days as well: they are returned but neither stored nor kept in memory.
    out.rollups.push_back(std::move(rollup));
  }
  return out;
}

errs::Result<std::pair<bool, DayRollup>> Filler::Lookup(const ctx::Context& ctx,
                                                        const tenant::ID& tenant,
                                                        const DayKey& day) {
  KV_TRY(CheckTenant(tenant));
  const clock::Instant now = now_();
  const DayKey today = DayOf(now, loc_);
  // A day that has not begun has no orders yet: its figures are known to be
  // none, and no fill could ever store them.
  if (day.After(today)) return std::pair{true, AggregateDayRollup(day, {})};
  if (day != today) return store_->DayRollupOf(ctx, tenant, day);
  sync::MutexLock lock(mu_);
  auto it = today_.find(tenant.String());
  // After midnight the entry still holds yesterday's rollup, so its day must match too.
  if (it == today_.end() || it->second.rollup.day != day) return std::pair{false, DayRollup{}};
  // An entry exactly as old as the window has expired: with 90 s, one computed at 10:00:00 is
  // dropped at 10:01:30.
  if (clock::Sub(now, it->second.computed_at) >= today_window_) {
    today_.erase(it);
    return std::pair{false, DayRollup{}};
  }
  return std::pair{true, it->second.rollup};
}

FillResult Filler::Warm(const ctx::Context& ctx, const tenant::ID& tenant) {
  if (auto ok = CheckTenant(tenant); !ok) return {.err = ok.error()};
  if (source_ == nullptr) return {};
  const clock::Instant now = now_();
  const DayKey today = DayOf(now, loc_);
  const ResolvedRange range = ResolveDailyPerformanceRange(Range::kMonth, "", "", now, loc_);
  std::vector<DayKey> missing;
  for (const DayKey& day : range.days) {
    // Today is never in the store, so it would count as missing on each call; that leaves 29 days
    // to check.
    if (day == today) continue;
    auto stored = store_->DayRollupOf(ctx, tenant, day);
    if (!stored) return {.err = DayFillFailed(day.String(), stored.error())};
    if (!stored->first) missing.push_back(day);
  }
  if (missing.empty()) return {};
  return Fill(ctx, tenant, missing);
}

FillResult Filler::Continue(const ctx::Context& ctx, const tenant::ID& tenant) {
  if (auto ok = CheckTenant(tenant); !ok) return {.err = ok.error()};
  if (continuing_ == nullptr) return {};
  RangeBatch batch = continuing_->ContinueRange(ctx, tenant);
  if (batch.orders.empty()) return {.err = batch.err};
  std::vector<DayKey> days;
  for (const Order& o : batch.orders) {
    if (!clock::IsZero(o.created_at)) days.push_back(DayOf(o.created_at, loc_));
  }
  FillResult saved = SaveOrders(ctx, tenant, UniqueSortedDays(days), batch.orders);
  // Acknowledged only after the save succeeded, so a batch that failed to save stays unconfirmed.
  // An error that came with the batch does not prevent this, because it is joined in afterwards.
  if (!saved.err && acknowledger_ != nullptr) {
    auto acked = acknowledger_->AcknowledgeRange(ctx, tenant);
    if (!acked) saved.err = acked.error();
  }
  saved.err = errs::Join({batch.err, saved.err});
  return saved;
}

// ---- FillJobs

FillJobs::FillJobs(const ctx::Context& base, std::chrono::nanoseconds timeout, FillFunc fill)
    : timeout_(timeout), fill_(std::move(fill)) {
  std::tie(ctx_, cancel_) = ctx::WithCancel(base);
  pool_ = std::make_unique<workers::Pool>(workers::PoolOptions{
      .name = "history fill jobs",
      .workers = kFillWorkers,
      .queue_limit = kMaxWaitingFills,
      .base = ctx_,
  });
}

FillJobs::~FillJobs() { Close(); }

errs::Result<FillJobSnapshot> FillJobs::Submit(const tenant::ID& tenant,
                                               const std::vector<DayKey>& days) {
  KV_TRY(CheckTenant(tenant));
  const std::vector<DayKey> sorted = UniqueSortedDays(days);
  if (sorted.empty() || sorted.size() > kMaxHistoryJobDays) {
    return errs::Fail(kErrInvalidJobRange);
  }
  sync::MutexLock lock(mu_);
  if (closed_ || ctx_.Done() || !fill_ || timeout_ < std::chrono::nanoseconds(1)) {
    return errs::Fail(kErrJobsUnavailable);
  }
  // Indexing creates an empty entry for a new tenant. Each refusal below must erase it again, or
  // Snapshot would follow a null pointer.
  std::shared_ptr<Job>& slot = jobs_[tenant.String()];
  std::shared_ptr<Job> job = slot;
  // A finished or failed job is replaced by a new one with an empty seen set, so its days can be
  // submitted again.
  const bool fresh = job == nullptr || job->status.state != FillJobState::kRunning;
  if (fresh) {
    job = std::make_shared<Job>();
    job->status.state = FillJobState::kRunning;
  }
  std::vector<DayKey> added;
  for (const DayKey& d : sorted) {
    if (!job->seen.contains(d)) added.push_back(d);
  }
  // The limit covers the job's whole life: 170 days seen plus 20 new ones make 190, over 180, and
  // none of the 20 is added.
  if (job->seen.size() + added.size() > kMaxHistoryJobDays) {
    if (slot == nullptr) jobs_.erase(tenant.String());
    return errs::Fail(kErrJobRangeLimit);
  }
  // The task takes the lock before it reads the job, so the days below are
  // there when it starts; a pool without room changes nothing.
  if (fresh &&
      !pool_->Submit([this, tenant, job](const ctx::Context& c) { Run(c, tenant, job); })) {
    if (slot == nullptr) jobs_.erase(tenant.String());
    return errs::Fail(kErrJobsUnavailable);
  }
  job->seen.insert(added.begin(), added.end());
  job->pending.insert(job->pending.end(), added.begin(), added.end());
  job->status.total = static_cast<std::int64_t>(job->seen.size());
  job->status.revision = ++revision_;
  // Set only once the pool has accepted the task, so a refused submission leaves the previous
  // job's result visible.
  if (fresh) slot = job;
  FillJobSnapshot snapshot = job->status;
  lock.Unlock();
  return snapshot;
}

void FillJobs::Run(const ctx::Context& c, const tenant::ID& tenant,
                   const std::shared_ptr<Job>& job) {
  // One limit spans all rounds of the job; it starts when a worker picks the job up, so waiting in
  // the queue does not use it up.
  auto [job_ctx, cancel] = ctx::WithTimeout(c, timeout_);
  while (true) {
    std::vector<DayKey> days;
    {
      sync::MutexLock lock(mu_);
      days = UniqueSortedDays(job->pending);
      job->pending.clear();
    }
    FillResult result;
    // An exception becomes the job's error; otherwise the job would stay marked as running.
    try {
      result = fill_(job_ctx, tenant, days);
    } catch (...) {
      result.err = errs::FromCurrentException();
    }
    std::set<DayKey> returned;
    for (const DayRollup& r : result.rollups) returned.insert(r.day);
    std::int64_t matched = 0;
    for (const DayKey& d : days) matched += returned.contains(d) ? 1 : 0;
    // Asking for five days and getting four back fails the job, unless the fill already reported
    // its own error.
    if (!result.err && matched != static_cast<std::int64_t>(days.size())) {
      result.err = kErrFillOmittedDays;
    }
    sync::MutexLock lock(mu_);
    job->status.completed += matched;
    job->status.revision = ++revision_;
    if (result.err) {
      job->status.state = FillJobState::kFailed;
      job->status.err = result.err;
      break;
    }
    // Checked under the lock Submit takes, so days added late are either seen here or find the job
    // finished and start a new one.
    if (job->pending.empty()) {
      job->status.state = FillJobState::kCompleted;
      break;
    }
  }
  cancel();
}

std::pair<FillJobSnapshot, bool> FillJobs::Snapshot(const tenant::ID& tenant) {
  sync::MutexLock lock(mu_);
  auto it = jobs_.find(tenant.String());
  if (it == jobs_.end()) return {FillJobSnapshot{}, false};
  return {it->second->status, true};
}

void FillJobs::Close() {
  {
    // The lock is released before the pool is closed: the tasks being waited for need it to record
    // their result, and holding it would deadlock.
    sync::MutexLock lock(mu_);
    closed_ = true;
    if (cancel_) cancel_();
  }
  // Jobs still waiting for a worker run now, under the ended context, so
  // that none is left running.
  pool_->Close();
}

}  // namespace kalvento::domain::analytics
