#pragma once

// The budget every bulk read of one pharmacy's partner data asks before each
// request: it caps the run's requests and listing requests, keeps the run
// inside its deadline, paces each request by the pharmacy's rate ledger, and
// holds back what later steps of the run were promised, so that a run that
// cannot finish still reads the most important lists and details.
//
// One budget belongs to one run in one task and is not locked; the ledger it
// reads is shared and locks itself.

#include <chrono>
#include <cstdint>
#include <memory>

#include "internal/integrations/shop/partner.h"
#include "internal/integrations/shop/shoprate/ledger.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::shop {

inline constexpr std::int64_t kRunMaxRequests = 60;
inline constexpr std::int64_t kRunMaxListings = 20;
inline constexpr std::chrono::seconds kRunDeadline{75};
inline constexpr std::chrono::seconds kRunSafetyMargin{4};
inline constexpr std::int64_t kRunMaxOwedDetails = 40;

class OrderRefreshBudget {
 public:
  // With no ledger the budget keeps an empty one of its own.
  OrderRefreshBudget(WaitFunc pace, clock::NowFunc clock, shoprate::Ledger* rate);

  // Records how long the last handed-out request took.
  void Charge();
  // Whether n more requests fit before the deadline.
  bool Affords(std::int64_t n);

  // Each gate that succeeds has handed out one request.
  errs::Result<void> BeforeRequest(const ctx::Context& c);
  errs::Result<void> BeforeListing(const ctx::Context& c);
  // A later page of a status listing; kErrListingReserve when it would eat
  // into what the statuses still to come or the promised details need.
  errs::Result<void> BeforeContinuation(const ctx::Context& c);
  // A later page of a stock-reserving listing while details are held:
  // promised detail reads are not held back.
  errs::Result<void> BeforeReservationContinuation(const ctx::Context& c);
  errs::Result<void> BeforeDelta(const ctx::Context& c) { return BeforeRequest(c); }
  errs::Result<void> BeforeDetail(const ctx::Context& c) { return BeforeRequest(c); }
  // kErrNoTimeForDetail when one more request no longer fits.
  errs::Result<void> BeforeOptionalDetail(const ctx::Context& c);

  std::int64_t Remaining() const { return max_requests_ - total_; }
  void PromiseFirstListings(std::int64_t n) { owed_ = n < 0 ? 0 : n; }
  void PromiseDetails(std::int64_t n);

  // The office reads set their own cap and deadline.
  void set_max_requests(std::int64_t n) { max_requests_ = n; }
  void set_deadline(clock::Instant t) { deadline_ = t; }

  std::int64_t total() const { return total_; }
  std::int64_t listing() const { return listing_; }
  std::int64_t owed() const { return owed_; }
  std::int64_t owed_details() const { return owed_details_; }
  std::chrono::nanoseconds slowest() const { return slowest_; }
  clock::Instant deadline() const { return deadline_; }

 private:
  errs::Result<void> ContinuationGate(const ctx::Context& c, std::int64_t must_afford);

  WaitFunc pace_;
  std::unique_ptr<shoprate::Ledger> own_rate_;
  shoprate::Ledger* rate_;
  std::int64_t total_ = 0;
  std::int64_t listing_ = 0;
  std::int64_t max_requests_ = kRunMaxRequests;
  std::int64_t owed_ = 0;
  std::int64_t owed_details_ = 0;
  clock::NowFunc clock_;
  clock::Instant deadline_{};
  std::chrono::nanoseconds slowest_{0};
  clock::Instant handed_out_{};
};

// data.run_budget_spent, without parameters.
apperr::Error ErrRunSpentItsOwnBudget();

}  // namespace kalvento::integrations::shop
