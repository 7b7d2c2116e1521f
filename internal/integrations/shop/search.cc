#include "internal/integrations/shop/search.h"

#include <array>
#include <set>
#include <string>
#include <utility>

#include "internal/domain/orders/status.h"
#include "internal/integrations/shop/adapters.h"
#include "internal/integrations/shop/surfaces.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::shop {

namespace orders = domain::orders;

SearchTasks::SearchTasks()
    : pool_({.name = "order searches",
             .workers = kSearchWorkers,
             .queue_limit = orders::SearchJobs::kMaxJobs}) {}

SearchTasks::~SearchTasks() { Close(); }

errs::Result<void> SearchTasks::Go(std::function<void(const ctx::Context&)> task) {
  auto handed = pool_.Submit([task = std::move(task)](const ctx::Context& c) { task(c); });
  if (handed) return {};
  if (errs::Is(handed.error(), workers::kErrClosed)) return errs::Fail(ctx::kCanceled);
  return errs::Fail(
      apperr::Internal(errs::Errorf("shop: cannot start a search task: %w", handed.error())));
}

void SearchTasks::Wait() { pool_.Wait(); }

void SearchTasks::Close() { pool_.Close(); }

bool Matches(std::string_view needle, const Order& order) {
  if (needle.empty()) return true;
  return textfold::Lower(order.number).find(needle) != std::string::npos ||
         textfold::Lower(order.customer_name).find(needle) != std::string::npos;
}

void Search::StartSearch(const tenant::ID& tenant, const orders::JobID& job,
                         const orders::SearchFilter& filter) {
  if (!tasks_) {
    jobs_->Fail(tenant, job, apperr::Internal(errs::New("shop: no task group for searches")));
    return;
  }
  // The task holds its own copy of the sources, never the group: the group
  // must not end up destroyed by one of its own threads.
  auto scan = std::make_shared<const Search>(src_, jobs_, now_, nullptr);
  auto started = tasks_->Go([scan, tenant, job, filter](const ctx::Context& group) {
    // The search outlives the request that started it; only the group's
    // closing and its own deadline end it early.
    auto [c, release] = ctx::WithTimeout(group, kSearchDeadline);
    errs::Result<std::vector<orders::Order>> found;
    try {
      found = scan->Scan(c, tenant, job, filter.min_age_days, filter.query);
    } catch (...) {
      // A scan that threw must not leave its job running until it expires.
      found = errs::Fail(apperr::Internal(errs::FromCurrentException()));
    }
    release();
    if (!found) {
      scan->jobs_->Fail(tenant, job, found.error());
      return;
    }
    scan->jobs_->Complete(tenant, job, *found);
  });
  if (!started) jobs_->Fail(tenant, job, started.error());
}

errs::Result<std::vector<orders::Order>> Search::Scan(const ctx::Context& c,
                                                      const tenant::ID& tenant,
                                                      const orders::JobID& job,
                                                      std::int64_t min_age_days,
                                                      std::string_view query) const {
  const std::array<orders::Status, 12> statuses = orders::AllStatuses();
  const clock::Instant cutoff = now_() - std::chrono::hours(24) * min_age_days;
  const std::string needle = textfold::Lower(textfold::TrimSpace(query));
  if (!src_) return errs::Fail(apperr::New("partner.unreachable"));
  KV_ASSIGN_OR_RETURN(std::vector<Order> cached, src_->OrderSnapshots(c, tenant));

  // Orders whose word is none of the twelve stay out of the search.
  std::array<std::vector<const Order*>, 12> by_status;
  for (const Order& order : cached) {
    const orders::Status status = orders::ClassifyStatus(order.status);
    for (std::size_t i = 0; i < statuses.size(); ++i) {
      if (statuses[i] == status) by_status[i].push_back(&order);
    }
  }

  std::vector<orders::Order> found;
  std::set<std::string, std::less<>> met;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    if (errs::Error ended = c.Err()) return errs::Fail(ended);
    for (const Order* order : by_status[i]) {
      // A number counts as met before any other test, so a copy under a
      // later status is never considered once an earlier one was.
      if (order->number.empty() || !met.insert(order->number).second) continue;
      if (order->created_at == clock::Instant{} || order->created_at >= cutoff) continue;
      if (!Matches(needle, *order)) continue;
      auto converted = OrderOf(*order);
      if (!converted) continue;
      found.push_back(std::move(*converted));
    }
    if (!jobs_->Report(tenant, job, static_cast<std::int64_t>(i) + 1,
                       static_cast<std::int64_t>(statuses.size()),
                       static_cast<std::int64_t>(found.size()))) {
      return errs::Fail(ctx::kCanceled);
    }
  }
  return found;
}

std::shared_ptr<shop::Search> Adapters::Search(std::shared_ptr<orders::SearchJobs> jobs,
                                               std::shared_ptr<SearchTasks> tasks) const {
  return std::make_shared<shop::Search>(sources_.parts.snapshots, std::move(jobs), sources_.now,
                                        std::move(tasks));
}

}  // namespace kalvento::integrations::shop
