#pragma once

// The order source: orders live at the partner platform and are read and
// written only through these interfaces, which the shop integration, the
// order intake and the application's wiring fill.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/domain/orders/order.h"
#include "internal/domain/orders/order_number.h"
#include "internal/domain/orders/status.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::orders {

// The source does not know the order.
inline const errs::Error kErrNotFound = errs::New("orders: not found");
// The transport refused to write that status before anything was sent, so
// the write may be tried on another path.
inline const errs::Error kErrWriteRefused = errs::New("orders: the write was refused, not lost");

// Narrowing of an order list, passed through to the source unchanged.
struct Query {
  clock::Instant updated_since;
  std::int64_t limit = 0;
};

// The release check of an order's preparation.
using ReleaseGuard =
    std::function<errs::Result<void>(const ctx::Context&, const tenant::ID&, const OrderNumber&)>;

// Options of one status write.
struct WriteOptions {
  // The platform's identifier; empty lets the writer resolve it by number.
  std::string shop_id;
  // Send the customer mail that belongs to the status.
  bool send_mail = false;
  // Send a blind copy of that mail to the pharmacy.
  bool send_bcc = false;
  // Empty when none is chosen: with no template, subject or text the
  // platform's own mail for the status goes out.
  std::string mail_template_id;
  std::optional<std::string> mail_subject;
  std::optional<std::string> mail_text;
  // The status the order had when it was read; set by ChangeStatus.
  Status from;
  // May be absent.
  ReleaseGuard release_guard;
  // Run the release check even when the target is not manufactured.
  bool require_release = false;
  // Handed to the order intake's check before a write: demand no intake
  // approval.
  bool skip_intake_approval = false;
};

// The outcome of a status write.
struct StatusResult {
  // Recorded as pending in the order cache, awaiting its confirming re-read.
  bool cache_pending = false;
  // The source holds the target status after the call.
  bool updated = false;
  // The status the source reports.
  Status status;
  // This call changed the status.
  bool changed = false;
  // The write went through the pharmacy dashboard.
  bool via_dashboard = false;
  // Nothing reached a platform: the write was only acknowledged (test mode,
  // a withheld dashboard write).
  bool simulated = false;

  friend bool operator==(const StatusResult&, const StatusResult&) = default;
};

class Reader {
 public:
  virtual ~Reader() = default;
  // An unknown order is an error matching kErrNotFound; the answer is the
  // order of the number asked for.
  virtual errs::Result<orders::Order> Order(const ctx::Context& c, const tenant::ID& tenant,
                                            const OrderNumber& number) = 0;
  virtual errs::Result<std::vector<orders::Order>> OrdersByStatus(const ctx::Context& c,
                                                                  const tenant::ID& tenant,
                                                                  Status status,
                                                                  const Query& query) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // An unknown order matches kErrNotFound, a status the transport cannot
  // write kErrWriteRefused. The customer mail goes out when send_mail or
  // send_bcc is set; a mail that cannot be prepared gives an UnsentError of
  // customermail and nothing is written.
  virtual errs::Result<StatusResult> SetStatus(const ctx::Context& c, const tenant::ID& tenant,
                                               const OrderNumber& number, Status target,
                                               const WriteOptions& options) = 0;
};

class Source : public Reader, public Writer {};

// Optional capability of a source: writes like SetStatus with the order
// already read, sparing a second read. Named beside the source to
// ChangeStatus by whoever builds its callers; a source that offers it
// unnamed is written by number.
class StatusFromOrderSetter {
 public:
  virtual ~StatusFromOrderSetter() = default;
  virtual errs::Result<StatusResult> SetStatusFromOrder(const ctx::Context& c,
                                                        const tenant::ID& tenant,
                                                        const orders::Order& order, Status target,
                                                        const WriteOptions& options) = 0;
};

}  // namespace kalvento::domain::orders
