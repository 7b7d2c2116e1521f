/*
 * Writes an order status through primary_ or interim_ and flags results obtained from the latter
 * as via_dashboard. A write that asks for mail goes to one writer at most and is never retried.
 * Other writes start at primary_, and its error decides through InterimFallback::Allows whether
 * interim_ gets a second attempt.
 */
#include "internal/domain/orders/fallback_writer.h"

#include "internal/domain/orders/order_error.h"

namespace kalvento::domain::orders {
namespace {

errs::Result<StatusResult> ViaDashboard(errs::Result<StatusResult> written) {
  if (written) written->via_dashboard = true;
  return written;
}

}  // namespace

bool InterimFallback::Allows(Status target, const errs::Error& err) const {
  if (active_source_is_interim || !has_interim_credentials || !target.RequiresDashboard()) {
    return false;
  }
  // Any other error, such as a dropped connection, leaves open whether the first write arrived, so
  // repeating it could apply the status twice.
  return errs::Is(err, kErrNotFound) || errs::Is(err, kErrWriteRefused);
}

FallbackWriter::FallbackWriter(std::shared_ptr<Writer> primary, std::shared_ptr<Writer> interim,
                               InterimFallback fallback)
    : primary_(std::move(primary)), interim_(std::move(interim)), fallback_(fallback) {}

errs::Result<StatusResult> FallbackWriter::SetStatus(const ctx::Context& c,
                                                     const tenant::ID& tenant,
                                                     const OrderNumber& number, Status target,
                                                     const WriteOptions& options) {
  if (!primary_) return errs::Fail(Raise("internal.error"));
  if (options.send_mail || options.send_bcc) {
    // Here primary_ is itself the dashboard, so it can mail; its result passes through without
    // ViaDashboard.
    if (fallback_.active_source_is_interim) {
      return primary_->SetStatus(c, tenant, number, target, options);
    }
    if (interim_) return ViaDashboard(interim_->SetStatus(c, tenant, number, target, options));
    return errs::Fail(Raise("order.mail_unsupported"));
  }

  auto primary = primary_->SetStatus(c, tenant, number, target, options);
  if (primary) return primary;
  // Allows is never true without a dashboard writer; the check keeps a
  // misbuilt fallback from calling through an absent one.
  if (!interim_ || !fallback_.Allows(target, primary.error())) return primary;
  auto interim = interim_->SetStatus(c, tenant, number, target, options);
  if (interim) return ViaDashboard(std::move(interim));
  // Joining keeps errs::Is working for either cause, so a caller can still recognise kErrNotFound.
  return errs::Fail(errs::Join({primary.error(), interim.error()}));
}

}  // namespace kalvento::domain::orders
