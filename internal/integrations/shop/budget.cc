/*
 * Decides, request by request, whether a bulk read may go on. A gate first books the time of the
 * previous request, then checks the caps and the deadline, waits out the ledger's gap, and only
 * then counts the request. Continuations must also leave room for promised work; promises are not
 * reduced by the gates, so the caller has to restate owed listings as it goes.
 */
#include "internal/integrations/shop/budget.h"

#include <algorithm>
#include <utility>

namespace kalvento::integrations::shop {

apperr::Error ErrRunSpentItsOwnBudget() { return apperr::New("data.run_budget_spent"); }

OrderRefreshBudget::OrderRefreshBudget(WaitFunc pace, clock::NowFunc clock, shoprate::Ledger* rate)
    : pace_(std::move(pace)), rate_(rate), clock_(std::move(clock)) {
  if (rate_ == nullptr) {
    own_rate_ = std::make_unique<shoprate::Ledger>();
    rate_ = own_rate_.get();
  }
  // The run's time starts at construction, not at the first request.
  deadline_ = clock_() + kRunDeadline;
}

void OrderRefreshBudget::Charge() {
  if (clock::IsZero(handed_out_)) return;
  slowest_ = std::max(slowest_, std::chrono::nanoseconds(clock_() - handed_out_));
}

bool OrderRefreshBudget::Affords(std::int64_t n) {
  if (n <= 0) return true;
  const clock::Instant now = clock_();
  // Takes the worse of two estimates. With 10 s as the slowest request, six need at least 60 s.
  // Landing exactly on the deadline still fits.
  const std::chrono::nanoseconds estimate = std::max(rate_->Forecast(now, n), n * slowest_);
  return !(now + estimate + kRunSafetyMargin > deadline_);
}

errs::Result<void> OrderRefreshBudget::BeforeRequest(const ctx::Context& c) {
  Charge();
  if (total_ >= max_requests_ || !Affords(1)) return errs::Fail(ErrRunSpentItsOwnBudget());
  const std::chrono::nanoseconds gap = rate_->Gap(clock_());
  // A wait that fails leaves the count untouched. The hand-out time is taken after the wait, so
  // pacing does not count as request time.
  if (gap > std::chrono::nanoseconds{0}) KV_TRY(pace_(c, gap));
  ++total_;
  handed_out_ = clock_();
  return {};
}

errs::Result<void> OrderRefreshBudget::BeforeListing(const ctx::Context& c) {
  if (listing_ >= kRunMaxListings) return errs::Fail(ErrRunSpentItsOwnBudget());
  KV_TRY(BeforeRequest(c));
  ++listing_;
  return {};
}

errs::Result<void> OrderRefreshBudget::ContinuationGate(const ctx::Context& c,
                                                        std::int64_t must_afford) {
  Charge();
  // With 9 listings used and 11 owed, one more makes 21 and is refused at the cap of 20.
  if (listing_ + owed_ + 1 > kRunMaxListings || !Affords(must_afford)) {
    return errs::Fail(kErrListingReserve);
  }
  return BeforeListing(c);
}

errs::Result<void> OrderRefreshBudget::BeforeContinuation(const ctx::Context& c) {
  return ContinuationGate(c, owed_ + owed_details_ + 1);
}

errs::Result<void> OrderRefreshBudget::BeforeReservationContinuation(const ctx::Context& c) {
  return ContinuationGate(c, 1);
}

errs::Result<void> OrderRefreshBudget::BeforeOptionalDetail(const ctx::Context& c) {
  Charge();
  // Lack of time gets its own error; a spent request cap still surfaces as the run's budget error.
  if (!Affords(1)) return errs::Fail(kErrNoTimeForDetail);
  return BeforeDetail(c);
}

void OrderRefreshBudget::PromiseDetails(std::int64_t n) {
  // Promises add up to the cap, unlike first listings, where a new number replaces the old one.
  if (n > 0) owed_details_ += n;
  owed_details_ = std::min(owed_details_, kRunMaxOwedDetails);
}

}  // namespace kalvento::integrations::shop
