// The partner integration's status write-back: a status change of one order is
// marked pending in every cached copy, written, re-read from the platform and,
// once the re-read shows it, put in place of the marked copies, all while the
// pharmacy's mutation gate is held. The caches never claim a status the
// platform has not shown, and a mark the re-read cannot settle stays for the
// refresh passes.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/customermail/customermail.h"
#include "internal/integrations/shop/order_cache.h"
#include "internal/integrations/shop/partner.h"
#include "internal/integrations/shop/partner_answer.h"
#include "internal/integrations/shop/partner_client.h"
#include "internal/integrations/shop/partner_source.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::shop {

namespace orders = domain::orders;

namespace {

// Ends a caller-supplied write that reports a withheld write (test mode, a
// dashboard dry run): like a mail that could not be prepared, nothing left
// the system, so the mark comes out and no re-read is made.
const errs::Error kErrWriteWithheld = errs::New("shop: the status write was withheld");

// The error without the given sentinel: none when it was all there was, the
// other parts when it was joined with others.
errs::Error Without(const errs::Error& err, const errs::Error& sentinel) {
  if (!err || !errs::Is(err, sentinel)) return err;
  if (!err.node()->HoldsList()) return {};
  std::vector<errs::Error> rest;
  for (const errs::Error& part : errs::Causes(err)) {
    if (!errs::Is(part, sentinel)) rest.push_back(part);
  }
  if (rest.empty()) return {};
  if (rest.size() == 1) return rest.front();
  return errs::Join(std::move(rest));
}

}  // namespace

errs::Result<OrderCache::PreparedChange> OrderCache::PrepareOrderObservation(
    const ctx::Context& c, const tenant::ID& pharmacy, std::string_view number,
    bool absence_allowed, orders::Status target) {
  auto held = details_.Load(c, pharmacy);
  if (!held) return errs::Fail(apperr::Internal(held.error()));
  // Without details there is nothing to keep truthful: the change goes ahead
  // unmarked.
  if (!*held) return PreparedChange{};
  PreparedChange out;
  out.patch.emplace();
  OrderStatusPatch& patch = *out.patch;
  patch.details = CloneOrderDetailSnapshot(**held);
  out.previous.number = std::string(number);
  int listed = 0;
  for (orders::Status status : orders::AllStatuses()) {
    auto rows = lists_.Read(c, pharmacy, status);
    if (!rows) return errs::Fail(apperr::Internal(rows.error()));
    if (!*rows) continue;
    const std::optional<clock::Instant> fetched = lists_.FetchTimeOf(pharmacy, status);
    // Lists and details stored apart cannot be changed as one.
    if (!fetched || *fetched != patch.details.fetched_at) {
      return errs::Fail(apperr::New("data.snapshot_cold"));
    }
    for (shop::Order& row : **rows) {
      if (row.number != number) continue;
      // A mark of this program belongs to a change still on its way or one
      // its re-read could not settle; only the refresh passes settle those.
      if (row.status_pending && !MarkOutlivedItsWriter(row)) {
        return errs::Fail(apperr::New("resource.conflict"));
      }
      out.adopted |= row.status_pending;
      SetPendingMark(row, true, target);
      ++listed;
      out.previous = row;
    }
    patch.listings[status.code()] = std::move(**rows);
  }
  if (listed > 1 || (listed == 0 && !absence_allowed)) {
    return errs::Fail(apperr::New("order.source_mismatch"));
  }
  const auto mark = [&](std::vector<shop::Order>& rows) {
    for (shop::Order& row : rows) {
      if (row.number == number) SetPendingMark(row, true, target);
    }
  };
  mark(*patch.details.orders);
  if (patch.details.pending) mark(*patch.details.pending->orders);
  return out;
}

errs::Result<void> OrderCache::SaveOrderChange(const ctx::Context& c, const tenant::ID& pharmacy,
                                               OrderStatusPatch& patch, const shop::Order& order) {
  OrderChangeObserver* observer = Observer();
  if (!order.status_pending && observer != nullptr) {
    KV_TRY(observer->ObserveOrderChange(c, pharmacy, order));
  }
  const auto store = [&] {
    return shop::StoreOrderCaches(c, lists_, details_, pharmacy, lists_.GenerationOf(pharmacy),
                                  details_.GenerationOf(pharmacy), patch.listings, patch.details);
  };
  KV_TRY(store());
  if (order.status_pending && observer != nullptr) {
    if (auto seen = observer->ObserveOrderChange(c, pharmacy, order); !seen) {
      MarkOrderPending(patch, order.number, false);
      // The refusal is what the caller must hear; a mark that could not be
      // taken out is settled by the next refresh pass.
      errs::Discard(store());
      return seen;
    }
  }
  return {};
}

PartnerOrderSource::OneOrderChange PartnerOrderSource::MutateOneOrder(const ctx::Context& c,
                                                                      const tenant::ID& pharmacy,
                                                                      std::string_view number,
                                                                      const orders::Work& write,
                                                                      const StatusWrite& request) {
  OneOrderChange out;
  if (auto ok = RequireTenant(cache_.owner(), pharmacy); !ok) {
    out.err = ok.error();
    return out;
  }
  if (!write) {
    out.err = apperr::Internal(kErrMutationMissing);
    return out;
  }
  auto done = cache_.gate().Do(c, [&]() -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(OrderCache::PreparedChange prepared,
                        cache_.PrepareOrderObservation(c, pharmacy, number, false, request.to));
    std::optional<OrderStatusPatch>& patch = prepared.patch;
    shop::Order& previous = prepared.previous;
    // Writes of one order wait here for each other, each having read the
    // order before: when the caches already show the target, the platform
    // is asked again, and a platform showing it is not written to once
    // more (a repeated write repeats its customer mail).
    // A change taken over from an ended program asks too: its write may have
    // reached the platform before the program ended, and is not sent again.
    const std::string target(request.to.String());
    std::optional<errs::Result<shop::Order>> shown;
    if (patch && (previous.status == target || prepared.adopted)) {
      auto current = client_.Order(c, pharmacy, number);
      if (current && current->number == number && current->status == target) {
        if (!prepared.adopted) {
          out.confirmed = true;
          out.unchanged = true;
          return {};
        }
        shown = std::move(current);
      }
    }
    if (patch && !shown) {
      if (auto marked = cache_.SaveOrderChange(c, pharmacy, *patch, previous); !marked) {
        return errs::Fail(apperr::Internal(marked.error()));
      }
    }
    out.pending = true;
    errs::Error written;
    if (!shown) {
      if (auto w = write(c); !w) written = w.error();
    }
    // Takes the mark out again; the write's error stays what the caller
    // hears, joined with the failure to store the removal.
    const auto unmark = [&]() -> errs::Result<void> {
      if (!patch) return errs::Fail(written);
      MarkOrderPending(*patch, number, false);
      SetPendingMark(previous, false);
      if (auto saved = cache_.SaveOrderChange(c, pharmacy, *patch, previous); !saved) {
        return errs::Fail(errs::Join({written, apperr::Internal(saved.error())}));
      }
      return errs::Fail(written);
    };
    if (written &&
        (domain::customermail::IsUnsent(written) || errs::Is(written, kErrWriteWithheld))) {
      return unmark();
    }
    auto reread = shown ? std::move(*shown) : client_.Order(c, pharmacy, number);
    if (!reread || reread->number != number || reread->status != target || !patch ||
        !SameOrder(*reread, previous)) {
      // A failed write whose re-read still shows the status held before it
      // did not happen: a mark kept now could never be settled.
      if (written && reread && patch && reread->number == number &&
          reread->status == previous.status && SameOrder(*reread, previous)) {
        return unmark();
      }
      if (written) return errs::Fail(written);
      return {};
    }
    shop::Order confirmed = std::move(*reread);
    if (confirmed.id.empty()) confirmed.id = previous.id;
    if (confirmed.pharmacy_id == 0) confirmed.pharmacy_id = previous.pharmacy_id;
    out.confirmed = true;
    if (patch->listings.contains(request.to.code())) {
      SetPendingMark(confirmed, false);
      confirmed.lines_read_at = cache_.now()();
      ReplaceChangedOrder(*patch, confirmed);
      out.pending = !cache_.SaveOrderChange(c, pharmacy, *patch, confirmed).has_value();
    }
    return {};
  });
  if (!done) out.err = done.error();
  return out;
}

errs::Result<orders::StatusResult> PartnerOrderSource::MutateOrderStatus(
    const ctx::Context& c, const tenant::ID& pharmacy, const orders::OrderNumber& number,
    orders::Status from, orders::Status to, const orders::StatusWork& write) {
  if (!write) return errs::Fail(kErrMutationMissing);
  orders::StatusResult result;
  const auto step = [&](const ctx::Context& wc) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(result, write(wc));
    if (result.simulated) return errs::Fail(kErrWriteWithheld);
    if (result.updated && result.status == to) return {};
    // Sends the change to its re-read although the write reported no failure.
    return errs::Fail(kErrWriteNotConfirmed);
  };
  const OneOrderChange change =
      MutateOneOrder(c, pharmacy, number.String(), step, StatusWrite{.to = to, .from = from});
  const bool written = result.updated && result.status == to;
  if (change.confirmed && !written) {
    result.updated = true;
    result.status = to;
    result.changed = !change.unchanged;
  }
  const errs::Error err = Without(Without(change.err, kErrWriteNotConfirmed), kErrWriteWithheld);
  result.cache_pending =
      !result.simulated && change.pending && result.updated && result.status == to;
  if (err) return errs::Fail(err);
  return result;
}

errs::Result<orders::StatusResult> PartnerOrderSource::SetStatus(
    const ctx::Context& c, const tenant::ID& pharmacy, const orders::OrderNumber& number,
    orders::Status target, const orders::WriteOptions& options) {
  KV_TRY(RequireTenant(client_.owner(), pharmacy));
  const std::string trimmed = partneranswer::TrimmedCopy(number.String());
  if (trimmed.empty()) return errs::Fail(apperr::New("validation.required"));
  if (!target.IsSettable()) {
    return errs::Fail(apperr::New("order.status_not_settable").Wrap(CannotWriteStatus()));
  }
  KV_TRY(RefusePartnerTransition(client_.version(), options.from, target));
  orders::StatusResult result;
  KV_ASSIGN_OR_RETURN(const bool rehearsing, client_.Rehearsing(c, pharmacy));
  if (rehearsing) {
    result.updated = true;
    result.simulated = true;
    result.status = target;
    return result;
  }
  bool written = false;
  const auto step = [&](const ctx::Context& wc) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(const bool updated, client_.WriteReservationStatus(wc, trimmed, target));
    if (!updated) return errs::Fail(partneranswer::OrderNotKnown());
    written = true;
    return {};
  };
  const StatusWrite request = StatusWriteFor(target, options);
  const OneOrderChange change = MutateOneOrder(c, pharmacy, trimmed, step, request);
  if (change.err) return errs::Fail(change.err);
  result.updated = written || change.confirmed;
  result.cache_pending = result.updated && change.pending;
  if (result.updated) {
    result.status = target;
    result.changed = !change.unchanged;
  }
  return result;
}

}  // namespace kalvento::integrations::shop
