#pragma once

// Shop orders as the analytics read them, and the report over them: counts
// per reservation status, sales channel, carrier and payment, grams,
// revenue split over paid, open and other orders, margin where the local
// catalogue knows purchase prices, and per-order averages. Every figure is
// summed unrounded and rounded once at the end.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "internal/domain/analytics/num.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::domain::analytics {

// The raw carrier information of an order, as the shop delivered it.
struct CarrierFields {
  std::string shipping_method{};
  std::string shipment_type{};
  std::string carrier{};
  std::string delivery_service{};
  std::string shipping_kind{};

  // The first field that is not blank, trimmed; "" when all are blank.
  std::string Raw() const;
  friend bool operator==(const CarrierFields&, const CarrierFields&) = default;
};

// One order line. It has figures when amount and price per gram are set.
struct Item {
  std::string name{};
  std::string key{};
  std::string pzn{};
  std::string slug{};
  std::string thc{};
  std::string cbd{};
  Num amount{};          // grams
  Num price_per_gram{};  // euros per gram

  bool HasFigures() const { return amount.IsSet() && price_per_gram.IsSet(); }
  friend bool operator==(const Item&, const Item&) = default;
};

// One shop order.
struct Order {
  std::string number{};
  // The zero instant when unknown.
  clock::Instant created_at{};
  std::string delivery_type{};
  CarrierFields carrier_fields{};
  std::string reservation_status{};
  std::string payment_status{};
  std::vector<Item> items{};
  friend bool operator==(const Order&, const Order&) = default;
};

enum class ReservationStatus : std::uint8_t {
  kNew = 1,
  kConfirmed = 2,
  kInProcess = 3,
  kManufactured = 4,
  kPickupReady = 5,
  kDelivered = 6,
  kComplete = 7,
  kCanceled = 8,
  kOnHoldFeedback = 9,
  kOnHoldDocFeedback = 10,
  kOnHoldMissingGoods = 11,
  kOnHoldOther = 12,
  kUnknown = 13,  // "unbekannt"
};
// The name; "" outside the table.
std::string_view String(ReservationStatus s);
// Delivered or complete.
bool IsFulfilled(ReservationStatus s);
// The status of the exact name 1..12 (case and blanks count); kUnknown
// otherwise, "unbekannt" included.
ReservationStatus StatusOf(std::string_view name);

// The data mode a report was made in.
enum class Mode : std::uint8_t { kInterim = 1, kPartnerAPI = 2, kDemo = 3 };
// "interim", "partner-api", and "demo" for every other value.
std::string_view String(Mode m);

enum class PaymentBucket : std::uint8_t { kPaid = 1, kOpen = 2, kOther = 3 };
PaymentBucket PaymentBucketOf(std::string_view payment_status);

enum class Channel : std::uint8_t { kPickup = 1, kShipping = 2, kUnknown = 3 };
enum class Carrier : std::uint8_t { kNone = 0, kDHL = 1, kDHLExpress = 2, kOther = 3 };

struct ChannelResult {
  Channel channel = Channel::kUnknown;
  // kNone unless the channel is shipping.
  Carrier carrier = Carrier::kNone;
  // The trimmed raw carrier text of a shipping order.
  std::string carrier_text{};
  friend bool operator==(const ChannelResult&, const ChannelResult&) = default;
};

// The sales channel by the upper-cased delivery type and, for shipping, the
// carrier by the carrier fields.
ChannelResult ChannelOf(const Order& order);

struct CatalogEntry {
  std::string key{};
  std::string pzn{};
  std::string slug{};
  Num purchase_price{};  // euros per gram
};

// Purchase prices by product token. A token two entries price differently
// is known to neither.
class Catalog {
 public:
  Catalog() = default;
  // The price of the first of the item's key, PZN and slug that the
  // catalogue holds; unset when none.
  Num PurchasePrice(const Item& item) const;

 private:
  friend Catalog NewCatalog(const std::vector<CatalogEntry>& entries);
  std::unordered_map<std::string, Num> by_token_;
};
Catalog NewCatalog(const std::vector<CatalogEntry>& entries);

struct StatusCount {
  ReservationStatus status = ReservationStatus::kUnknown;
  std::int64_t orders = 0;
  friend bool operator==(const StatusCount&, const StatusCount&) = default;
};

struct Aggregate {
  std::int64_t orders = 0;
  std::vector<StatusCount> by_status{};
  std::int64_t unrecognised_status_orders = 0;
  std::int64_t orders_without_items = 0;
  std::int64_t items_without_figures = 0;
  std::int64_t items = 0;
  double grams = 0;
  struct Revenue {
    double total = 0;
    bool partial = false;
    friend bool operator==(const Revenue&, const Revenue&) = default;
  } revenue{};
  struct Payment {
    std::int64_t paid_orders = 0;
    std::int64_t open_orders = 0;
    std::int64_t other_orders = 0;
    double paid_revenue = 0;
    double open_revenue = 0;
    double other_revenue = 0;
    friend bool operator==(const Payment&, const Payment&) = default;
  } payment{};
  struct Margin {
    double total = 0;
    double basis = 0;
    Num avg_pct{};
    friend bool operator==(const Margin&, const Margin&) = default;
  } margin{};
  struct Channels {
    std::int64_t pickup = 0;
    std::int64_t shipping = 0;
    std::int64_t unknown = 0;
    std::int64_t dhl = 0;
    std::int64_t dhl_express = 0;
    std::int64_t other_carrier = 0;
    friend bool operator==(const Channels&, const Channels&) = default;
  } channel{};
  struct Averages {
    std::int64_t basis = 0;
    double coverage_pct = 0;
    double revenue_per_order = 0;
    double grams_per_order = 0;
    double items_per_order = 0;
    friend bool operator==(const Averages&, const Averages&) = default;
  } averages{};
  friend bool operator==(const Aggregate&, const Aggregate&) = default;
};

struct Report {
  Aggregate aggregate{};
  Mode mode = Mode::kDemo;
  clock::Instant generated_at{};
};

Aggregate AggregateOrders(const std::vector<Order>& orders, const Catalog& catalog);
// The aggregate with the mode (0 becomes demo) and the time as given.
Report BuildReport(const std::vector<Order>& orders, const Catalog& catalog, Mode mode,
                   clock::Instant generated_at);

}  // namespace kalvento::domain::analytics
