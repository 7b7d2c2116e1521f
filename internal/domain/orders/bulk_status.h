#pragma once

// Planning a status change of several orders at once; each planned write is
// then carried out through ChangeStatus.

#include <optional>
#include <string>
#include <vector>

#include "internal/domain/orders/order_number.h"
#include "internal/domain/orders/source.h"
#include "internal/domain/orders/status.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::orders {

// The most orders one bulk request or cancellation may name: it bounds the
// load one request puts on the platform.
inline constexpr std::size_t kMaxOrdersPerRequest = 20;

// order.too_many for count distinct orders.
errs::Error TooManyOrders(std::size_t count);

// One planned status write; the fields mean what those of WriteOptions mean.
struct StatusWrite {
  OrderNumber number;
  Status target;
  std::string shop_id;
  bool send_mail = false;
  bool send_bcc = false;
  std::string mail_template_id;
  std::optional<std::string> mail_subject;
  std::optional<std::string> mail_text;

  // The options that make this write: its platform identifier and mail,
  // with the release check and the intake flag given.
  WriteOptions Options(ReleaseGuard guard, bool require_release, bool skip_intake) const;
};

struct BulkStatusRequest {
  std::vector<OrderNumber> numbers;
  Status target;
  std::string shop_id;
  bool send_mail = false;
  bool send_bcc = false;
  std::string mail_template_id;
  std::optional<std::string> mail_subject;
  std::optional<std::string> mail_text;

  // One write per distinct number in the order of first appearance, checked
  // before anything is written: a settable target, at least one and at most
  // 20 distinct numbers, none empty. The shop identifier names one order, so
  // it is carried only when exactly one distinct number remains.
  errs::Result<std::vector<StatusWrite>> Plan() const;
};

}  // namespace kalvento::domain::orders
