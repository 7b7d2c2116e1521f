#pragma once

// The in-memory registry of background order searches. A request starts a
// job and answers its identifier at once; a runner of the shop integration
// scans in a task of its own and reports progress; the user interface polls
// the job's snapshot and may cancel it. Each job belongs to the pharmacy that
// started it; jobs are bounded in number and forgotten a time to live after
// their last change. One registry serves every pharmacy of the process and
// nothing of it is stored.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/domain/orders/byte_code.h"
#include "internal/domain/orders/order.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::domain::orders {

using JobID = std::string;

// 1 running, 2 done, 3 error, 4 cancelled.
class SearchState : public ByteCode<SearchState> {
 public:
  using ByteCode::ByteCode;
  std::string_view String() const;
  // Done, error and cancelled.
  bool IsTerminal() const { return code_ >= 2 && code_ <= 4; }
};

inline constexpr SearchState kSearchRunning{1};
inline constexpr SearchState kSearchDone{2};
inline constexpr SearchState kSearchError{3};
inline constexpr SearchState kSearchCancelled{4};

struct SearchFilter {
  // Only orders placed at least this many days ago; 1 to 36500.
  std::int64_t min_age_days = 0;
  // Free text; not trimmed here, and empty is valid.
  std::string query;

  // validation.out_of_range for the age, validation.too_long for more than
  // 128 UTF-16 units of query, validation.malformed for a control character
  // or line separator in it.
  errs::Result<void> Validate() const;
};

struct SearchProgress {
  std::int64_t page = 0;
  std::int64_t max_pages = 0;
  std::int64_t collected = 0;
  friend bool operator==(const SearchProgress&, const SearchProgress&) = default;
};

struct SearchSnapshot {
  SearchState state;
  SearchProgress progress;
  std::vector<Order> orders;  // a copy
};

class SearchJobs {
 public:
  // Called outside the registry's lock with the tenant, the job and the
  // error of a running job that failed.
  using FailureHook = std::function<void(const tenant::ID&, const JobID&, const errs::Error&)>;

  static constexpr std::chrono::minutes kTimeToLive{30};
  static constexpr std::size_t kMaxJobs = 20;
  static constexpr std::int64_t kMaxPages = 150;

  // Use NewSearchJobs.
  SearchJobs(clock::NowFunc now, std::function<JobID()> mint_id, FailureHook on_failure);
  SearchJobs(const SearchJobs&) = delete;
  SearchJobs& operator=(const SearchJobs&) = delete;

  // A new running job of the tenant; the oldest job of any pharmacy and any
  // state makes room when the registry is full. An invalid tenant, or a
  // minter that answers an empty or used identifier, is internal.error.
  errs::Result<JobID> Start(const tenant::ID& tenant, const SearchFilter& filter);

  // The operations on one job answer true when the job exists, belongs to
  // the tenant and was running; they then change it and extend its life.
  // Otherwise they answer false and change nothing.
  //
  // Progress as Sanitise clamps it. A runner stops when this answers false.
  bool Report(const tenant::ID& tenant, const JobID& id, std::int64_t page, std::int64_t max_pages,
              std::int64_t collected);
  bool Complete(const tenant::ID& tenant, const JobID& id, const std::vector<Order>& orders);
  // Cancelled when err is or wraps a context's cancellation, error otherwise
  // (also without an error). The failure hook runs after the lock is
  // released, only when this answers true.
  bool Fail(const tenant::ID& tenant, const JobID& id, const errs::Error& err);
  bool Cancel(const tenant::ID& tenant, const JobID& id);
  // Cancels every running job of the tenant; answers how many.
  std::int64_t CancelAll(const tenant::ID& tenant);

  // The job's state, progress and a copy of its orders; nothing for a job
  // that is unknown or belongs to another pharmacy. Reading does not extend
  // the job's life.
  std::optional<SearchSnapshot> Snapshot(const tenant::ID& tenant, const JobID& id);

  // Negative page and collected counts become 0, a page budget below 1 the
  // registry's budget.
  SearchProgress Sanitise(std::int64_t page, std::int64_t max_pages, std::int64_t collected) const;

 private:
  struct Job {
    tenant::ID owner;
    SearchState state;
    SearchFilter filter;
    SearchProgress progress;
    std::vector<Order> orders;
    clock::Instant expires_at;
  };

  // Under mu_: removes every job whose life ended strictly before now.
  void PruneLocked(clock::Instant now) KV_REQUIRES(mu_);
  // Under mu_: the running job of the tenant, or nullptr.
  Job* RunningLocked(const tenant::ID& tenant, const JobID& id) KV_REQUIRES(mu_);
  // Runs change on the tenant's running job and extends its life.
  bool Change(const tenant::ID& tenant, const JobID& id, const std::function<void(Job&)>& change);

  const clock::NowFunc now_;
  const std::function<JobID()> mint_id_;
  const FailureHook on_failure_;
  const std::chrono::nanoseconds ttl_ = kTimeToLive;
  const std::size_t max_jobs_ = kMaxJobs;
  const std::int64_t max_pages_ = kMaxPages;

  sync::Mutex mu_;
  std::unordered_map<JobID, Job> jobs_ KV_GUARDED_BY(mu_);
  std::deque<JobID> inserted_ KV_GUARDED_BY(mu_);  // identifiers in the order their jobs started
};

// The process's one registry, with a time to live of 30 minutes, at most 20
// jobs and a page budget of 150. A missing clock is a programming error and
// throws errs::Panic.
std::unique_ptr<SearchJobs> NewSearchJobs(clock::NowFunc now, std::function<JobID()> mint_id,
                                          SearchJobs::FailureHook on_failure);

}  // namespace kalvento::domain::orders
