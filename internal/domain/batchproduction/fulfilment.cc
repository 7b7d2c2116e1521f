/*
 * Plans orders against the batch runs and books one order at a time. Classify and Fulfil both list
 * the runs and pass them to PlanOrders; Classify reads orders from the preview source and writes
 * nothing, while Fulfil reads the authoritative source and commits through the ledger. Fulfil asks
 * the ledger before reading the order, again after it, and once more when the plan is empty, so a
 * booking found at any of these points is returned as the result. Summarise stands apart and
 * computes its counts from the runs passed in.
 */
#include "internal/domain/batchproduction/fulfilment.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "internal/domain/batchproduction/error.h"
#include "internal/domain/production/quota.h"
#include "internal/platform/format/format.h"

namespace kalvento::domain::batchproduction {
namespace {

errs::Result<void> ScopeValid(const tenant::ID& tenant) {
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(NewError(Fault{.code = "tenant.unknown", .cause = valid.error()}));
  }
  return {};
}

}  // namespace

errs::Result<std::unique_ptr<const Fulfilment>> NewFulfilment(
    std::shared_ptr<Shelf> shelf, std::unique_ptr<const Ledger> ledger,
    std::shared_ptr<PreviewOrderSource> preview, std::shared_ptr<OrderSource> source,
    Verifiers verifiers, std::shared_ptr<const Clock> clock) {
  if (!shelf) return errs::Fail(errs::New("defektur: a fulfilment needs the batch runs"));
  if (!ledger) {
    return errs::Fail(errs::New("defektur: a fulfilment needs the ledger it commits through"));
  }
  if (!preview) {
    return errs::Fail(errs::New("defektur: coverage needs the local order-detail snapshot"));
  }
  if (!source) {
    return errs::Fail(errs::New("defektur: a fulfilment needs the authoritative order source"));
  }
  if (!clock) return errs::Fail(errs::New("defektur: a fulfilment needs an injected clock"));
  // The constructor is private and open to this friend only, so std::make_unique cannot call it.
  // The object becomes const once its parts are set.
  std::unique_ptr<Fulfilment> f(new Fulfilment());
  f->shelf_ = std::move(shelf);
  f->ledger_ = std::move(ledger);
  f->preview_ = std::move(preview);
  f->source_ = std::move(source);
  f->verifiers_ = std::move(verifiers);
  f->clock_ = std::move(clock);
  return std::unique_ptr<const Fulfilment>(std::move(f));
}

errs::Result<std::vector<CoverageOrder>> Fulfilment::Classify(
    const ctx::Context& c, const tenant::ID& tenant,
    const std::vector<std::string>& numbers) const {
  KV_TRY(ScopeValid(tenant));
  // The limit counts numbers as sent, before repeats are dropped: 21 copies of one number are
  // refused although they name a single order.
  if (numbers.empty() || numbers.size() > kMaxCoverageOrders) {
    return errs::Fail(NewError(Fault{.code = "batch.classify_request_invalid",
                                     .expected = static_cast<std::int64_t>(kMaxCoverageOrders),
                                     .got = static_cast<std::int64_t>(numbers.size())}));
  }
  std::vector<std::string> distinct;
  std::set<std::string> seen;
  for (const std::string& n : numbers) {
    if (auto key = NewFulfilmentKey(n); !key) {
      return errs::Fail(errs::Errorf("order %q: %w", n, key.error()));
    }
    // Repeats are compared as raw text, so "1" and " 1 " stay two entries. The vector keeps the
    // order of first appearance, which the set would lose.
    if (seen.insert(n).second) distinct.push_back(n);
  }
  KV_ASSIGN_OR_RETURN(const std::vector<Batch> runs, shelf_->List(c, tenant));
  std::vector<PlanOrder> found;
  std::map<std::string, Customer> customers;
  for (const std::string& n : distinct) {
    auto order = preview_->Order(c, tenant, n);
    if (!order) {
      // An unknown order is kept out of the plan and gets its own entry below; any other read
      // error ends the whole request.
      if (errs::Is(order.error(), kErrOrderNotFound)) continue;
      return errs::Fail(order.error());
    }
    found.push_back(PlanOrder{n, order->items});
    customers[n] = order->customer;
  }
  const std::vector<OrderPlan> plans = PlanOrders(tenant, found, runs, verifiers_, clock_->Now());
  std::vector<CoverageOrder> out;
  std::size_t next = 0;
  for (const std::string& n : distinct) {
    CoverageOrder entry;
    if (!customers.contains(n)) {
      entry.number = n;
      entry.code = "batch.order_not_found";
    } else {
      // Relies on PlanOrders returning one plan per found order, in the same order. For 1, unknown
      // and 2, next advances only on the found ones, so plans[0] goes to 1 and plans[1] to 2.
      static_cast<OrderPlan&>(entry) = plans[next++];
      entry.customer = customers[n];
    }
    out.push_back(std::move(entry));
  }
  return out;
}

errs::Result<FulfilmentResult> Fulfilment::Fulfil(const ctx::Context& c, const tenant::ID& tenant,
                                                  std::string_view number) const {
  KV_TRY(ScopeValid(tenant));
  KV_TRY(NewFulfilmentKey(number));
  KV_ASSIGN_OR_RETURN(auto booked, ledger_->Get(c, tenant, number));
  if (booked) return std::move(*booked);
  auto order = source_->Order(c, tenant, number);
  if (!order) {
    if (errs::Is(order.error(), kErrOrderNotFound)) {
      return errs::Fail(CodeError("batch.order_not_found"));
    }
    return errs::Fail(order.error());
  }
  // The reply must carry exactly the requested text, case and spaces included; otherwise the items
  // of one order could be booked under the number of another.
  if (order->number != number) return errs::Fail(CodeError("batch.order_source_mismatch"));
  // The order read may have taken a while: another booking may have landed.
  KV_ASSIGN_OR_RETURN(booked, ledger_->Get(c, tenant, number));
  if (booked) return std::move(*booked);
  // Comes after the ledger checks, so an order already booked gets its booking back whatever its
  // status is now.
  if (!order->status.IsFulfilled()) return errs::Fail(CodeError("batch.order_not_fulfilled"));
  KV_ASSIGN_OR_RETURN(const std::vector<Batch> runs, shelf_->List(c, tenant));
  const std::vector<OrderPlan> plans = PlanOrders(
      tenant, {PlanOrder{std::string(number), order->items}}, runs, verifiers_, clock_->Now());
  if (plans.size() != 1) return errs::Fail(CodeError("internal.error"));
  const OrderPlan& plan = plans.front();
  if (plan.matches.empty()) {
    // The runs may have been read after another booking of this order took
    // their stock: that booking is the answer.
    KV_ASSIGN_OR_RETURN(booked, ledger_->Get(c, tenant, number));
    if (booked) return std::move(*booked);
    const auto code = apperr::ParseCode(plan.code);
    return errs::Fail(CodeError(code.value_or(apperr::Code("internal.error"))));
  }
  std::vector<Allocation> allocations;
  for (const Match& m : plan.matches) allocations.push_back(Allocation{m.nr, m.packages});
  return ledger_->Apply(c, tenant, number, allocations);
}

// Total, sold and the day's production are added before the release check, so a run whose release
// fails verification still counts there but not in released, stock or expired.
Summary Summarise(const tenant::ID& tenant, const std::vector<Batch>& runs,
                  const Verifiers& verifiers, const production::Day& day, clock::Instant now) {
  Summary s;
  s.total = static_cast<std::int64_t>(runs.size());
  for (const Batch& b : runs) {
    s.sold += b.sold_count;
    if (b.day == day) {
      ++s.runs;
      s.quota.produced += b.package_count;
    }
    if (b.status == Status::kOpen) ++s.open;
    if (b.status != Status::kReleased || !VerifyRelease(tenant, verifiers, b).AllowsUse()) continue;
    ++s.released;
    const std::int64_t left = b.Remaining();
    if (left < 1) continue;
    if (b.Expired(now)) {
      s.expired += left;
    } else {
      s.stock += left;
    }
  }
  s.quota.produced = std::max<std::int64_t>(0, s.quota.produced);
  s.day = day;
  s.quota.limit = production::kPackageLimit;
  // Overproduction leaves zero, not a negative rest: with a limit of 100, 120 produced give 0,
  // while produced still shows 120.
  s.quota.remaining = std::max<std::int64_t>(0, production::kPackageLimit - s.quota.produced);
  return s;
}

}  // namespace kalvento::domain::batchproduction
