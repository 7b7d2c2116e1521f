/*
 * Keeps background searches in a map under one mutex, beside a queue of identifiers in start order
 * that decides which job gives way when the map is full. Start validates, prunes, evicts and
 * inserts. Report, Complete, Fail and Cancel go through Change, which finds only running jobs of
 * the tenant, so a finished state is final. No timer runs: expired jobs are removed by the next
 * operation that takes the lock.
 */
#include "internal/domain/orders/search_jobs.h"

#include <algorithm>

#include "internal/domain/orders/order_error.h"
#include "internal/domain/orders/order_number.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::domain::orders {
namespace {

constexpr std::int64_t kMinAgeDays = 1;
constexpr std::int64_t kMaxAgeDays = 36500;
constexpr std::size_t kMaxQueryUnits = 128;

}  // namespace

std::string_view SearchState::String() const {
  switch (code_) {
    case 1:
      return "running";
    case 2:
      return "done";
    case 3:
      return "error";
    case 4:
      return "cancelled";
    // A code outside 1 to 4 has no name and gives empty text.
    default:
      return "";
  }
}

errs::Result<void> SearchFilter::Validate() const {
  if (min_age_days < kMinAgeDays || min_age_days > kMaxAgeDays) {
    OrderError e("validation.out_of_range");
    e.count = min_age_days;
    e.limit = kMaxAgeDays;
    return errs::Fail(Raise(std::move(e)));
  }
  // Measured in UTF-16 units, not bytes: a two-byte letter counts once, a character outside the
  // basic plane twice.
  const std::size_t units = utf8::UTF16Len(query);
  if (units > kMaxQueryUnits) {
    OrderError e("validation.too_long");
    e.limit = static_cast<std::int64_t>(kMaxQueryUnits);
    e.count = static_cast<std::int64_t>(units);
    return errs::Fail(Raise(std::move(e)));
  }
  for (std::string_view rest = query; !rest.empty();) {
    const utf8::Rune r = utf8::DecodeRune(rest);
    // An invalid byte decodes as U+FFFD, which is allowed.
    if (r.valid && IsForbiddenInText(r.value)) return errs::Fail(Raise("validation.malformed"));
    rest.remove_prefix(r.size);
  }
  return {};
}

SearchJobs::SearchJobs(clock::NowFunc now, std::function<JobID()> mint_id, FailureHook on_failure)
    : now_(std::move(now)), mint_id_(std::move(mint_id)), on_failure_(std::move(on_failure)) {
  // Only the clock is checked here. A missing minter shows up in Start as internal.error, and a
  // missing hook is skipped in Fail.
  if (!now_) throw errs::Panic("orders: NewSearchJobs requires a clock");
}

std::unique_ptr<SearchJobs> NewSearchJobs(clock::NowFunc now, std::function<JobID()> mint_id,
                                          SearchJobs::FailureHook on_failure) {
  return std::make_unique<SearchJobs>(std::move(now), std::move(mint_id), std::move(on_failure));
}

// Walks the queue and rebuilds it from the surviving identifiers, so that map and queue go on
// naming the same jobs in start order.
void SearchJobs::PruneLocked(clock::Instant now) {
  std::deque<JobID> kept;
  for (JobID& id : inserted_) {
    auto it = jobs_.find(id);
    if (it == jobs_.end()) continue;
    if (it->second.expires_at < now) {
      jobs_.erase(it);
    } else {
      kept.push_back(std::move(id));
    }
  }
  inserted_ = std::move(kept);
}

SearchJobs::Job* SearchJobs::RunningLocked(const tenant::ID& tenant, const JobID& id) {
  auto it = jobs_.find(id);
  // An unknown job, a foreign one and a finished one give the same answer, so callers learn
  // nothing about another pharmacy's jobs.
  if (it == jobs_.end() || it->second.owner != tenant || it->second.state != kSearchRunning) {
    return nullptr;
  }
  return &it->second;
}

errs::Result<JobID> SearchJobs::Start(const tenant::ID& tenant, const SearchFilter& filter) {
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(Raise("internal.error"));
  }
  // Checked before the lock and before any eviction, so a refused filter costs no other job its
  // place.
  KV_TRY(filter.Validate());
  sync::MutexLock lock(mu_);
  const clock::Instant now = now_();
  PruneLocked(now);
  // Runs after pruning, so expired jobs go before a live one has to. With 20 jobs left one is
  // erased, and the new job becomes the 20th.
  while (jobs_.size() >= max_jobs_ && !inserted_.empty()) {
    jobs_.erase(inserted_.front());
    inserted_.pop_front();
  }
  // Minted under the lock, which makes the check for a used identifier and the insertion one step.
  JobID id = mint_id_ ? mint_id_() : JobID();
  if (id.empty() || jobs_.contains(id)) return errs::Fail(Raise("internal.error"));
  Job job;
  job.owner = tenant;
  job.state = kSearchRunning;
  job.filter = filter;
  job.progress = SearchProgress{0, max_pages_, 0};
  job.expires_at = now + ttl_;
  jobs_.emplace(id, std::move(job));
  inserted_.push_back(id);
  return id;
}

bool SearchJobs::Change(const tenant::ID& tenant, const JobID& id,
                        const std::function<void(Job&)>& change) {
  sync::MutexLock lock(mu_);
  const clock::Instant now = now_();
  PruneLocked(now);
  Job* job = RunningLocked(tenant, id);
  if (job == nullptr) return false;
  // Runs with the lock held, so the callback must not call back into the registry.
  change(*job);
  job->expires_at = now + ttl_;
  return true;
}

SearchProgress SearchJobs::Sanitise(std::int64_t page, std::int64_t max_pages,
                                    std::int64_t collected) const {
  return SearchProgress{std::max<std::int64_t>(page, 0), max_pages < 1 ? max_pages_ : max_pages,
                        std::max<std::int64_t>(collected, 0)};
}

bool SearchJobs::Report(const tenant::ID& tenant, const JobID& id, std::int64_t page,
                        std::int64_t max_pages, std::int64_t collected) {
  const SearchProgress progress = Sanitise(page, max_pages, collected);
  return Change(tenant, id, [&](Job& job) { job.progress = progress; });
}

bool SearchJobs::Complete(const tenant::ID& tenant, const JobID& id,
                          const std::vector<Order>& orders) {
  // Progress stays as last reported; only the orders and the state change.
  return Change(tenant, id, [&](Job& job) {
    job.orders = orders;
    job.state = kSearchDone;
  });
}

bool SearchJobs::Fail(const tenant::ID& tenant, const JobID& id, const errs::Error& err) {
  const bool cancelled = err && errs::Is(err, ctx::kCanceled);
  // When two failures race for one job, the second no longer finds it running, so the hook runs
  // once per job.
  const bool changed = Change(
      tenant, id, [&](Job& job) { job.state = cancelled ? kSearchCancelled : kSearchError; });
  // Outside the lock: the hook logs, and may read the registry itself.
  if (changed && on_failure_) on_failure_(tenant, id, err);
  return changed;
}

bool SearchJobs::Cancel(const tenant::ID& tenant, const JobID& id) {
  return Change(tenant, id, [](Job& job) { job.state = kSearchCancelled; });
}

std::int64_t SearchJobs::CancelAll(const tenant::ID& tenant) {
  sync::MutexLock lock(mu_);
  const clock::Instant now = now_();
  PruneLocked(now);
  std::int64_t n = 0;
  // Works on the map directly instead of calling Change for each job, so one lock covers them all
  // and no start can slip in between.
  for (auto& [id, job] : jobs_) {
    if (job.owner != tenant || job.state != kSearchRunning) continue;
    job.state = kSearchCancelled;
    job.expires_at = now + ttl_;
    ++n;
  }
  return n;
}

std::optional<SearchSnapshot> SearchJobs::Snapshot(const tenant::ID& tenant, const JobID& id) {
  sync::MutexLock lock(mu_);
  // Polling prunes as well, so a job past its life is gone even if nothing else touched the
  // registry.
  PruneLocked(now_());
  auto it = jobs_.find(id);
  if (it == jobs_.end() || it->second.owner != tenant) return std::nullopt;
  return SearchSnapshot{it->second.state, it->second.progress, it->second.orders};
}

}  // namespace kalvento::domain::orders
