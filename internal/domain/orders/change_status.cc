/*
 * Changes the status of one order after a fixed series of checks. The tenant, the number and the
 * target are checked before the order is read; the pending mark, the transition and the release
 * are checked against the order read. The write goes out last, and a failed step ends the call, so
 * no refusal leaves a write behind.
 */
#include "internal/domain/orders/change_status.h"

#include "internal/domain/orders/order_error.h"

namespace kalvento::domain::orders {

errs::Result<StatusResult> ChangeStatus(const ctx::Context& c, const tenant::ID& tenant,
                                        Source& source, StatusFromOrderSetter* from_order,
                                        const OrderNumber& number, Status target,
                                        WriteOptions options) {
  KV_TRY(tenant.Validate());
  if (number.IsZero()) return errs::Fail(Raise("validation.malformed"));
  KV_TRY(CheckSettable(target));

  auto read = source.Order(c, tenant, number);
  if (!read) {
    if (errs::Is(read.error(), kErrNotFound)) {
      OrderError e("order.not_found");
      e.value = number.String();
      return errs::Fail(Raise(std::move(e)));
    }
    return errs::Fail(read.error());
  }
  const orders::Order& order = *read;
  if (order.number != number) {
    OrderError e("order.source_mismatch");
    e.value = number.String();
    return errs::Fail(Raise(std::move(e)));
  }
  // An earlier write has not been confirmed by a re-read yet.
  if (order.status_pending) return errs::Fail(Raise("resource.conflict"));
  KV_TRY(CheckTransition(order.status, target));
  // The release check comes before the comparison below, so asking for manufactured again still
  // needs a release.
  if ((target == kStatusManufactured || options.require_release) && options.release_guard) {
    KV_TRY(options.release_guard(c, tenant, number));
  }
  if (order.status == target) {
    StatusResult unchanged;
    unchanged.updated = true;
    unchanged.status = target;
    return unchanged;
  }

  // Replaces any value the caller set with the status just read, so the writer knows which status
  // the checks were based on.
  options.from = order.status;
  // Mail fields without a mail would reach a writer that might send them.
  if (!options.send_mail && !options.send_bcc) {
    options.mail_template_id.clear();
    options.mail_subject.reset();
    options.mail_text.reset();
  }
  if (from_order != nullptr) {
    return from_order->SetStatusFromOrder(c, tenant, order, target, options);
  }
  return source.SetStatus(c, tenant, number, target, options);
}

}  // namespace kalvento::domain::orders
