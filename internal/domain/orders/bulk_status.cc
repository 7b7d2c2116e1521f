/*
 * Turns one bulk request into separate writes that share its target and mail settings. Plan checks
 * the whole request and removes duplicates before it builds a write, so a refused request yields
 * no partial plan. Options later combines a write with the release and intake choices given by the
 * caller.
 */
#include "internal/domain/orders/bulk_status.h"

#include <unordered_set>

#include "internal/domain/orders/order_error.h"

namespace kalvento::domain::orders {

errs::Error TooManyOrders(std::size_t count) {
  OrderError e("order.too_many");
  e.limit = static_cast<std::int64_t>(kMaxOrdersPerRequest);
  e.count = static_cast<std::int64_t>(count);
  return Raise(std::move(e));
}

errs::Result<std::vector<StatusWrite>> BulkStatusRequest::Plan() const {
  KV_TRY(CheckSettable(target));
  if (numbers.empty()) return errs::Fail(Raise("validation.required"));
  std::vector<OrderNumber> distinct;
  // The set only tells whether a number was seen; distinct keeps the order, so A, B, A becomes A,
  // B.
  std::unordered_set<OrderNumber> seen;
  for (const OrderNumber& n : numbers) {
    if (n.IsZero()) return errs::Fail(Raise("validation.malformed"));
    if (seen.insert(n).second) distinct.push_back(n);
  }
  // Repeats do not count towards the limit: 25 numbers of which 5 are repeats leave 20 and pass.
  if (distinct.size() > kMaxOrdersPerRequest) return errs::Fail(TooManyOrders(distinct.size()));

  std::vector<StatusWrite> writes;
  writes.reserve(distinct.size());
  for (OrderNumber& n : distinct) {
    StatusWrite w;
    w.number = std::move(n);
    w.target = target;
    // Moving a number out leaves its element in place, so distinct.size() stays valid as the test
    // here.
    if (distinct.size() == 1) w.shop_id = shop_id;
    w.send_mail = send_mail;
    w.send_bcc = send_bcc;
    w.mail_template_id = mail_template_id;
    w.mail_subject = mail_subject;
    w.mail_text = mail_text;
    writes.push_back(std::move(w));
  }
  return writes;
}

WriteOptions StatusWrite::Options(ReleaseGuard guard, bool require_release,
                                  bool skip_intake) const {
  return WriteOptions{.shop_id = shop_id,
                      .send_mail = send_mail,
                      .send_bcc = send_bcc,
                      .mail_template_id = mail_template_id,
                      .mail_subject = mail_subject,
                      .mail_text = mail_text,
                      .from = Status{},
                      .release_guard = std::move(guard),
                      .require_release = require_release,
                      .skip_intake_approval = skip_intake};
}

}  // namespace kalvento::domain::orders
