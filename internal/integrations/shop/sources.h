#pragma once

// The interfaces through which the pharmacy surfaces reach an order source.
// Every operation takes the caller's context first and the pharmacy second;
// a source belongs to one pharmacy and refuses every other with
// tenant.unknown. Failures are faults or the context's own end.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/domain/inventory/catalog.h"
#include "internal/domain/inventory/kind.h"
#include "internal/domain/inventory/stock_write.h"
#include "internal/domain/orders/order_number.h"
#include "internal/domain/orders/source.h"
#include "internal/domain/orders/status.h"
#include "internal/integrations/shop/order.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::shop {

class OrderReader {
 public:
  virtual ~OrderReader() = default;
  virtual errs::Result<shop::Order> Order(const ctx::Context& c, const tenant::ID& pharmacy,
                                          std::string_view number) = 0;
  virtual errs::Result<std::vector<shop::Order>> OrdersByStatus(const ctx::Context& c,
                                                                const tenant::ID& pharmacy,
                                                                domain::orders::Status status,
                                                                const ListQuery& query) = 0;
};

class OrderSource : public OrderReader {
 public:
  virtual errs::Result<StatusOutcome> SetStatus(const ctx::Context& c, const tenant::ID& pharmacy,
                                                std::string_view number,
                                                const StatusWrite& write) = 0;
};

class TargetedSource {
 public:
  virtual ~TargetedSource() = default;
  virtual errs::Result<FilteredPage> OrderPage(const ctx::Context& c, const tenant::ID& pharmacy,
                                               const domain::orders::OrderNumber& number) = 0;
};

// The orders created in [from, to).
class RangeSource {
 public:
  virtual ~RangeSource() = default;
  virtual errs::Result<std::vector<Order>> OrdersInRange(const ctx::Context& c,
                                                         const tenant::ID& pharmacy,
                                                         clock::Instant from,
                                                         clock::Instant to) = 0;
};

class CatalogueSource {
 public:
  virtual ~CatalogueSource() = default;
  virtual errs::Result<std::vector<domain::inventory::CatalogProduct>> Products(
      const ctx::Context& c, const tenant::ID& pharmacy) = 0;
};

class LotSource {
 public:
  virtual ~LotSource() = default;
  virtual errs::Result<std::vector<Lot>> Lots(const ctx::Context& c, const tenant::ID& pharmacy,
                                              std::string_view product_id,
                                              domain::inventory::Kind kind) = 0;
};

// The shop writes stock through the inventory's own writer interface.
using StockWriter = domain::inventory::StockWriter;

// Marks of the held lists and details LocalOrder answers from, each drawn
// anew on every change of them: while a source's marks stay the same, it
// answers the same for every order, and no two sources show the same marks.
struct HeldMarks {
  std::uint64_t lists = 0;
  std::uint64_t details = 0;
  friend bool operator==(const HeldMarks&, const HeldMarks&) = default;
};

// Reads from held details only, never from the platform.
class LocalOrderDetails {
 public:
  virtual ~LocalOrderDetails() = default;
  virtual errs::Result<Order> LocalOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                         std::string_view number) = 0;
  // Shows visit the order LocalOrder answers, with the same failures, before
  // it returns; a source that holds the order lets visit read it where it is
  // held instead of copying it out. Visit must not call the source. This
  // default visits LocalOrder's copy.
  virtual errs::Result<void> VisitLocalOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                             std::string_view number,
                                             const std::function<void(const Order&)>& visit) {
    KV_ASSIGN_OR_RETURN(const Order order, LocalOrder(c, pharmacy, number));
    visit(order);
    return {};
  }
  // The held orders that reserve stock.
  virtual errs::Result<std::vector<Order>> LocalReservationOrders(const ctx::Context& c,
                                                                  const tenant::ID& pharmacy) = 0;
  // The marks of what LocalOrder answers from now; none from a source that
  // cannot tell its changes (this default).
  virtual std::optional<HeldMarks> HeldMarksOf(const ctx::Context& /*c*/,
                                               const tenant::ID& /*pharmacy*/) {
    return std::nullopt;
  }
};

// A capability a source may offer besides: every cached order. The surfaces
// use it where the order source's parts name it (OrderSourceParts).
class OrderSnapshotSource {
 public:
  virtual ~OrderSnapshotSource() = default;
  virtual errs::Result<std::vector<Order>> OrderSnapshots(const ctx::Context& c,
                                                          const tenant::ID& pharmacy) = 0;
};

// The shop's status write for a domain write of `to` with its options.
inline StatusWrite StatusWriteFor(domain::orders::Status to,
                                  const domain::orders::WriteOptions& options) {
  return StatusWrite{.to = to,
                     .from = options.from,
                     .id = options.shop_id,
                     .send_mail = options.send_mail,
                     .send_bcc = options.send_bcc,
                     .mail_template_id = options.mail_template_id,
                     .mail_subject = options.mail_subject,
                     .mail_text = options.mail_text};
}

// A capability a source may offer besides: refreshing its cached order reads
// from the platform over its configured history window.
class CachedReadRefresher {
 public:
  virtual ~CachedReadRefresher() = default;
  virtual errs::Result<void> RefreshCachedReads(const ctx::Context& c,
                                                const tenant::ID& pharmacy) = 0;
};

// A source that caches its order reads reports how current they are.
class CachedReads {
 public:
  virtual ~CachedReads() = default;
  virtual std::chrono::nanoseconds CacheWindow() const = 0;
  virtual errs::Result<std::vector<clock::Instant>> FetchTimes(const ctx::Context& c,
                                                               const tenant::ID& pharmacy) = 0;
};

// The tenant check that starts every operation of a source: an empty or
// invalid pharmacy gives tenant.unknown without a cause, another pharmacy
// than the owner (compared exactly) tenant.unknown with the cause
// "shop: this client belongs to another pharmacy".
errs::Result<void> RequireTenant(const tenant::ID& owner, const tenant::ID& requested);

}  // namespace kalvento::integrations::shop
