#pragma once

// The small readers that answer other components by order number: the
// free-text lookup over the orders held locally, the targeted read that
// proves a filtered page names exactly one order, the authoritative read
// from the order source itself, and the adapters into batch production,
// weighing and shipping.

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "internal/domain/batchproduction/fulfilment.h"
#include "internal/domain/orders/order.h"
#include "internal/domain/orders/services.h"
#include "internal/domain/shipping/shipment.h"
#include "internal/domain/weighing/record.h"
#include "internal/integrations/shop/order.h"
#include "internal/integrations/shop/sources.h"

namespace kalvento::integrations::shop {

// The most rows a lookup answers.
inline constexpr std::size_t kMaxLookupRows = 50;
// The page size of a targeted query; a page holding more did not apply the
// filter.
inline constexpr std::size_t kTargetedPageSize = 15;
// Every shipment is declared with this weight.
inline constexpr std::int64_t kShipmentWeightGrams = 995;

// The free-text lookup over the pharmacy's locally held orders. Without a
// source every lookup with a query is data.snapshot_cold. The source, when
// there is one, outlives the lookup.
class LocalOrderLookup final : public domain::orders::OrderLookup {
 public:
  explicit LocalOrderLookup(OrderSnapshotSource* src) : src_(src) {}

  // Orders whose number or customer name contains the trimmed, lower-cased
  // query; numbers equal to the query first, then in byte order; each number
  // once; at most kMaxLookupRows rows.
  errs::Result<domain::orders::LookupResult> LookupOrders(const ctx::Context& c,
                                                          const tenant::ID& pharmacy,
                                                          std::string_view query) override;

 private:
  OrderSnapshotSource* const src_;
};

// One order read through a page filtered on its number; the page must prove
// that it is that order and no other.
errs::Result<Order> LookupOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                TargetedSource& src, const domain::orders::OrderNumber& number);
// The one order a filtered page holds for the number: order.source_mismatch
// for a page that did not apply the filter, order.ambiguous for more than
// one order, kErrOrderNotKnown for none.
errs::Result<Order> SelectTargeted(const std::vector<Order>& rows, bool more,
                                   std::string_view number);

// Reads one order from the order source itself, never from a cache. The
// source outlives the reader.
class AuthoritativeReader {
 public:
  explicit AuthoritativeReader(OrderReader& src) : src_(src) {}

  errs::Result<Order> Invoice(const ctx::Context& c, const tenant::ID& pharmacy,
                              std::string_view number) const;
  errs::Result<Order> ShippingLabel(const ctx::Context& c, const tenant::ID& pharmacy,
                                    std::string_view number) const;
  errs::Result<Order> Details(const ctx::Context& c, const tenant::ID& pharmacy,
                              std::string_view number) const;
  // An order read without an id gets the given one.
  errs::Result<Order> StatusChange(const ctx::Context& c, const tenant::ID& pharmacy,
                                   std::string_view number, std::string_view id) const;

 private:
  errs::Result<Order> Read(const ctx::Context& c, const tenant::ID& pharmacy,
                           std::string_view number) const;

  OrderReader& src_;
};

// Batch production's orders, read authoritatively; an unusable number or an
// unknown order is batchproduction::kErrOrderNotFound.
class BatchProductionAdapter final : public domain::batchproduction::OrderSource {
 public:
  explicit BatchProductionAdapter(AuthoritativeReader reader) : reader_(std::move(reader)) {}
  errs::Result<domain::batchproduction::SourceOrder> Order(const ctx::Context& c,
                                                           const tenant::ID& pharmacy,
                                                           std::string_view number) override;

 private:
  AuthoritativeReader reader_;
};

// The same over the locally held details, for previews.
class LocalBatchProductionAdapter final : public domain::batchproduction::PreviewOrderSource {
 public:
  explicit LocalBatchProductionAdapter(std::shared_ptr<LocalOrderDetails> src)
      : src_(std::move(src)) {}
  errs::Result<domain::batchproduction::SourceOrder> Order(const ctx::Context& c,
                                                           const tenant::ID& pharmacy,
                                                           std::string_view number) override;

 private:
  std::shared_ptr<LocalOrderDetails> src_;
};

// A check a weighing adapter runs on the domain form of every order it reads.
using OrderCheck = std::function<errs::Result<void>(const ctx::Context&, const tenant::ID&,
                                                    const domain::orders::Order&)>;

// Weighing's orders from an order source. An order the source answers under
// another number than the one asked for is refused with order.source_mismatch
// whether a check is set or not, so that no other order's lines are ever
// weighed under the requested number. The source outlives the adapter.
class WeighingAdapter final : public domain::weighing::OrderSource {
 public:
  explicit WeighingAdapter(OrderReader& src, OrderCheck check = nullptr)
      : src_(src), check_(std::move(check)) {}
  WeighingAdapter WithOrderCheck(OrderCheck check) const {
    return WeighingAdapter(src_, std::move(check));
  }
  errs::Result<domain::weighing::Order> Order(
      const ctx::Context& c, const tenant::ID& pharmacy,
      const domain::weighing::OrderNumber& number) const override;

 private:
  OrderReader& src_;
  OrderCheck check_;
};

// The same over the locally held details.
class LocalWeighingAdapter final : public domain::weighing::OrderSource {
 public:
  explicit LocalWeighingAdapter(std::shared_ptr<LocalOrderDetails> src, OrderCheck check = nullptr)
      : src_(std::move(src)), check_(std::move(check)) {}
  LocalWeighingAdapter WithOrderCheck(OrderCheck check) const {
    return LocalWeighingAdapter(src_, std::move(check));
  }
  errs::Result<domain::weighing::Order> Order(
      const ctx::Context& c, const tenant::ID& pharmacy,
      const domain::weighing::OrderNumber& number) const override;

 private:
  std::shared_ptr<LocalOrderDetails> src_;
  OrderCheck check_;
};

// The carrier, delivery address and declared weight of an order read from
// the shop itself.
domain::shipping::Shipment AuthoritativeShipmentOf(const Order& order);

// The carrier, delivery address and declared weight of an order, read
// authoritatively.
class ShipmentAdapter final : public domain::shipping::ShipmentSource {
 public:
  explicit ShipmentAdapter(AuthoritativeReader reader) : reader_(std::move(reader)) {}
  errs::Result<domain::shipping::Shipment> Shipment(const ctx::Context& c,
                                                    const tenant::ID& pharmacy,
                                                    std::string_view order) override;

 private:
  AuthoritativeReader reader_;
};

}  // namespace kalvento::integrations::shop
