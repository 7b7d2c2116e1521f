/*
 * Records a weighing and, when the request carries a completion, writes the order's new status
 * under the same hold on the order. Completions::Record first replaces the request's tolerance and
 * rehearsal flag with the settings as they read now. A plain weighing is then refused if another
 * station holds the order and otherwise goes to the service without a hook; a completion runs
 * inside stations::HoldForWrite with a hook whose callbacks lead to one StatusWrite. That object
 * lives on Record's stack and borrows the tenant, the completion and the source, so the hook must
 * not outlive the call.
 */
#include "internal/domain/weighing/completion.h"

#include <utility>

#include "internal/domain/orders/change_status.h"
#include "internal/domain/orders/order_error.h"
#include "internal/domain/orders/order_number.h"
#include "internal/domain/stations/locks.h"
#include "internal/domain/weighing/release.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/killpoint/killpoint.h"

namespace kalvento::domain::weighing {
namespace {

namespace ord = orders;

// The order as the source has it now; a missing one is order.not_found.
errs::Result<ord::Order> CurrentOrder(const ctx::Context& c, const tenant::ID& tenant,
                                      ord::Source& source, const ord::OrderNumber& number) {
  errs::Result<ord::Order> read = source.Order(c, tenant, number);
  if (!read) {
    // Just the source's own not-found is turned into the orders domain's refusal with the number
    // attached; another read failure passes through unchanged, so an outage is not reported as a
    // missing order.
    if (errs::Is(read.error(), ord::kErrNotFound)) {
      ord::OrderError e("order.not_found");
      e.value = number.String();
      return errs::Fail(ord::Raise(std::move(e)));
    }
    return errs::Fail(read.error());
  }
  // The answer has to be for the number asked, or the status checks would judge one order and the
  // write would go to another.
  if (read->number != number) return errs::Fail(ord::Raise("order.source_mismatch"));
  return read;
}

// The status write of one completion, run as the recording's hook.
class StatusWrite {
 public:
  // Keeps the tenant and the completion by reference but the order number by value, as Record
  // moves its parsed number in.
  StatusWrite(ord::Source& source, ord::StatusFromOrderSetter* from_order, const tenant::ID& tenant,
              ord::OrderNumber number, const Completion& completion, bool allow_deviation)
      : source_(source),
        from_order_(from_order),
        tenant_(tenant),
        number_(std::move(number)),
        completion_(completion),
        allow_deviation_(allow_deviation) {}

  // Before the append: the record may change the status, no write is
  // pending, and the transition is permitted, read from the source itself
  // as the write will be.
  errs::Result<void> Check(const ctx::Context& c, const Record& record) const {
    // The record is judged first because that needs no call to the source; a deviation that blocks
    // the change is refused without reading the order.
    KV_TRY(CheckStatusChange(allow_deviation_, record));
    KV_ASSIGN_OR_RETURN(const ord::Order order, CurrentOrder(c, tenant_, source_, number_));
    if (order.status_pending) return errs::Fail(ord::Raise("resource.conflict"));
    return ord::CheckTransition(order.status, completion_.target);
  }

  errs::Result<void> Write(const ctx::Context& c, const Record& record) {
    ord::WriteOptions options = completion_.options;
    // Clears any starting status the caller's options carried; the mail and other members of the
    // options stay as asked.
    options.from = ord::Status{};
    // The guard holds its own copies of the flag and the record, so it stays valid wherever the
    // options are moved and judges by the same rule as Check.
    options.release_guard = [allow = allow_deviation_, record](
                                const ctx::Context&, const tenant::ID&, const ord::OrderNumber&) {
      return CheckStatusChange(allow, record);
    };
    options.require_release = true;
    KV_ASSIGN_OR_RETURN(const ord::StatusResult result,
                        ord::ChangeStatus(c, tenant_, source_, from_order_, number_,
                                          completion_.target, std::move(options)));
    cache_pending_ = cache_pending_ || result.cache_pending;
    // An answer without an error is not enough: it must say that it updated and name the target.
    // Asked for manufactured and told on hold, the write counts as failed and stays outstanding.
    if (!result.updated || result.status != completion_.target) {
      return errs::Fail(apperr::New("resource.conflict"));
    }
    return {};
  }

  // For a repeated capture whose write was outstanding: the first attempt's
  // write may have reached the order although its answer was lost, so an
  // order that already has the target status (confirmed, nothing pending)
  // is done; otherwise the write is made again.
  errs::Result<void> Resume(const ctx::Context& c, const Record& record) {
    // A failed read is not returned here. It falls through to Write, whose own result then
    // decides, so success is answered without a write only on a confirmed target status.
    errs::Result<ord::Order> order = CurrentOrder(c, tenant_, source_, number_);
    if (order && !order->status_pending && order->status == completion_.target) return {};
    return Write(c, record);
  }

  bool cache_pending() const { return cache_pending_; }

 private:
  ord::Source& source_;
  ord::StatusFromOrderSetter* const from_order_;
  const tenant::ID& tenant_;
  const ord::OrderNumber number_;
  const Completion& completion_;
  const bool allow_deviation_;
  bool cache_pending_ = false;
};

}  // namespace

std::string OutstandingStatusWrite(orders::Status target) {
  return "status:" + std::string(target.String());
}

Completions::Completions(CompletionDeps deps) : deps_(std::move(deps)) {
  // Both are checked once at construction because Record calls them without a null check; the
  // remaining dependencies may be absent and are tested where they are used.
  if (deps_.weighing == nullptr) throw errs::Panic("weighing: a completion needs the service");
  if (!deps_.tolerance) throw errs::Panic("weighing: a completion needs the tolerance");
}

clock::Instant Completions::Now() const { return deps_.now ? deps_.now() : clock::Now(); }

errs::Result<Tolerance> Completions::PharmacyTolerance(const ctx::Context& c,
                                                       const tenant::ID& tenant) const {
  return deps_.tolerance(c, tenant);
}

errs::Result<bool> Completions::AllowDeviation(const ctx::Context& c,
                                               const tenant::ID& tenant) const {
  // The setting says whether a deviation blocks, the answer whether it is allowed, hence the
  // negation below. Without the setting the answer is false, the stricter side.
  if (!deps_.deviation_blocks_status) return false;
  KV_ASSIGN_OR_RETURN(const bool blocks, deps_.deviation_blocks_status(c, tenant));
  return !blocks;
}

errs::Result<Completed> Completions::Record(const ctx::Context& c, const tenant::ID& tenant,
                                            const CompletionRequest& asked) const {
  CompletionRequest request = asked;
  // Works on a copy so that the caller's request stays untouched. All three settings are read
  // before any hold or append, so a failed read leaves nothing behind.
  KV_ASSIGN_OR_RETURN(request.record.tolerance, deps_.tolerance(c, tenant));
  KV_ASSIGN_OR_RETURN(request.record.rehearsal, deps_.weighing->Rehearsing(c, tenant));
  KV_ASSIGN_OR_RETURN(const bool allow_deviation, AllowDeviation(c, tenant));
  // Refers into the local copy, which must therefore keep its order number unchanged until the
  // last use in the lock refusal.
  const std::string& order_text = request.record.order.String();
  stations::WriteHold hold{.tenant = tenant,
                           .order = order_text,
                           .holder = request.station,
                           .locks = deps_.locks,
                           .now = deps_.locks != nullptr ? Now() : clock::Instant{}};
  // A plain weighing claims nothing and merely asks whether another station holds the order.
  // Without an order number there is nothing to ask about, and the service judges the request
  // alone.
  if (!request.completion) {
    if (!order_text.empty()) {
      KV_ASSIGN_OR_RETURN(const std::optional<errs::Error> refusal,
                          stations::HeldElsewhere(c, hold));
      if (refusal) return errs::Fail(*refusal);
    }
    KV_ASSIGN_OR_RETURN(weighing::Record record,
                        deps_.weighing->RecordAfter(c, tenant, std::nullopt, request.record));
    return Completed{.record = std::move(record),
                     .rehearsal = request.record.rehearsal,
                     .allow_deviation = allow_deviation};
  }
  if (deps_.orders == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
  KV_ASSIGN_OR_RETURN(ord::OrderNumber number, ord::ParseOrderNumber(order_text));

  const Completion& completion = *request.completion;
  StatusWrite write(*deps_.orders, deps_.orders_from_order, tenant, std::move(number), completion,
                    allow_deviation);
  Hook hook;
  // In a rehearsal the hook stays empty: no status check, no write and no outstanding note, while
  // the hold is still taken.
  if (!request.record.rehearsal) {
    hook.check = [&](const ctx::Context& hc, const weighing::Record& r) {
      return write.Check(hc, r);
    };
    hook.effect = [&](const ctx::Context& hc, const weighing::Record& r) {
      return write.Write(hc, r);
    };
    hook.resume = [&](const ctx::Context& hc, const weighing::Record& r) {
      return write.Resume(hc, r);
    };
    hook.outstanding = OutstandingStatusWrite(completion.target);
  }
  // Filled inside the callback, as the hold's outcome has no room for the record.
  std::optional<weighing::Record> recorded;
  KV_ASSIGN_OR_RETURN(const stations::HoldOutcome held,
                      stations::HoldForWrite(
                          c,
                          [&](const ctx::Context& hc) -> errs::Result<void> {
                            killpoint::Reached("weighing: after the claim");
                            KV_ASSIGN_OR_RETURN(recorded, deps_.weighing->RecordAfter(
                                                              hc, tenant, hook, request.record));
                            return {};
                          },
                          hold));
  // Must come before the dereference below: when another station holds the order the callback has
  // not run and recorded is still empty.
  if (!held.Held()) return errs::Fail(stations::LockRefusal(order_text, held.held_by, held.since));
  return Completed{.record = std::move(*recorded),
                   .cache_pending = write.cache_pending(),
                   .rehearsal = request.record.rehearsal,
                   .allow_deviation = allow_deviation};
}

}  // namespace kalvento::domain::weighing
