#pragma once

// Background searches of a pharmacy's cached shop orders by order number or
// customer name, limited to orders older than a number of days. The order
// routes register a job in the search-job registry and ask for it to be
// started; the search walks the cached orders status by status in a task of
// its own, reports progress after each status and ends the job as done with
// the domain orders found, or as failed.
//
// Every task runs on a worker of the process's one SearchTasks group, which
// cancels and joins them on Close; no task outlives the group.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "internal/domain/orders/order.h"
#include "internal/domain/orders/search_jobs.h"
#include "internal/domain/orders/services.h"
#include "internal/integrations/shop/order.h"
#include "internal/integrations/shop/sources.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/workers/workers.h"

namespace kalvento::integrations::shop {

// How long a search may run before it stops at the next status.
inline constexpr std::chrono::minutes kSearchDeadline{10};

// Searches that run at the same time; later ones wait for a free worker.
inline constexpr int kSearchWorkers = 4;

// The workers of the process's order searches: kSearchWorkers threads owned
// by the group run the tasks under a context that Close cancels; as many
// tasks as the search registry runs jobs may wait for them. Safe for
// concurrent use. Destroying the group closes it, so it must not be
// destroyed by one of its own tasks.
class SearchTasks {
 public:
  SearchTasks();
  ~SearchTasks();
  SearchTasks(const SearchTasks&) = delete;
  SearchTasks& operator=(const SearchTasks&) = delete;

  // Hands the task to the next free worker. Once the group is closed the
  // task is not run and the answer is the cancellation; a task the workers
  // have no room or no thread for is internal.error.
  errs::Result<void> Go(std::function<void(const ctx::Context&)> task);
  // Waits until every task handed over so far has ended, cancelling none.
  void Wait();
  // Cancels every running task, waits for all of them and refuses new ones.
  // Calling it again does nothing more.
  void Close();

 private:
  workers::Pool pool_;
};

// Whether the order's number or customer name contains the needle, both
// compared in lower case; the needle is already trimmed and in lower case.
// An empty needle matches every order.
bool Matches(std::string_view needle, const Order& order);

// One search over a pharmacy's cached orders. It keeps no job state (the
// registry does) and never changes after construction.
class Search final : public domain::orders::SearchRunner {
 public:
  // src is null when the pharmacy's order source caches no orders.
  Search(std::shared_ptr<OrderSnapshotSource> src, std::shared_ptr<domain::orders::SearchJobs> jobs,
         clock::NowFunc now, std::shared_ptr<SearchTasks> tasks)
      : src_(std::move(src)),
        jobs_(std::move(jobs)),
        now_(std::move(now)),
        tasks_(std::move(tasks)) {}

  // Starts the scan in a task of the group under a context of its own with
  // a deadline kSearchDeadline ahead, and returns at once; the task ends the
  // job with Complete or Fail. A group that refuses the task fails the job
  // at once.
  void StartSearch(const tenant::ID& tenant, const domain::orders::JobID& job,
                   const domain::orders::SearchFilter& filter) override;

  // The orders of the job's pharmacy created before now minus min_age_days
  // days that match the query, converted into domain orders, status by
  // status in code order; progress is reported after each status. Without
  // cached orders partner.unreachable; the cancellation when the registry
  // no longer runs the job; the context's error once it has ended.
  errs::Result<std::vector<domain::orders::Order>> Scan(const ctx::Context& c,
                                                        const tenant::ID& tenant,
                                                        const domain::orders::JobID& job,
                                                        std::int64_t min_age_days,
                                                        std::string_view query) const;

  const std::shared_ptr<OrderSnapshotSource>& source() const { return src_; }

 private:
  const std::shared_ptr<OrderSnapshotSource> src_;
  const std::shared_ptr<domain::orders::SearchJobs> jobs_;
  const clock::NowFunc now_;
  const std::shared_ptr<SearchTasks> tasks_;
};

}  // namespace kalvento::integrations::shop
