/*
 * Turns a pharmacy's order snapshots into JSON text and back, and holds the rules that decide
 * whether such a snapshot is acceptable. The field tables describe the members to the jsonx codec
 * that the Encode and Decode functions call. Decoding runs none of the invariant checks, so a
 * snapshot that parses still has to go through the Validate functions. Two further functions build
 * new values from existing ones: a copy with its lists present, and a listing row filled up from a
 * detail read.
 */
#include "internal/integrations/shop/snapshots.h"

#include <set>
#include <unordered_map>
#include <unordered_set>

#include "internal/integrations/shop/order_json.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::shop {

namespace orders = domain::orders;

namespace {

// Statuses travel as their words; a word that is none of the twelve reads as
// the unrecognised status, which no stored set may hold.
struct StatusCodec {
  static void Write(jsonx::Writer& w, const orders::Status& v) { w.String(v.String()); }
  static errs::Result<void> Read(jsonx::Decoder& d, orders::Status& v) {
    std::string word;
    KV_TRY(d.ReadString(word));
    // An odd word is not an error at this point; the IsKnown test in CheckOrderSnapshotReplacement
    // is what turns such a status away.
    v = orders::ClassifyStatus(word);
    return {};
  }
  static bool Empty(const orders::Status& v) { return v == orders::kStatusNone; }
};

}  // namespace

// The pointer parameter is unnamed and never read: its type alone selects the overload.
const jsonx::FieldTable& JsonFields(const OrderStatusSnapshot*) {
  using S = OrderStatusSnapshot;
  // Built once, on the first call, so the returned reference stays valid. The strings are the
  // stored member names, and changing one breaks the match with text already stored.
  static const jsonx::Fields<S> fields{
      jsonx::Field<&S::status, StatusCodec>("Status"),
      jsonx::Field<&S::orders>("Orders"),
      jsonx::Field<&S::fetched_at>("FetchedAt"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const ReservationQueueSnapshot*) {
  using Q = ReservationQueueSnapshot;
  static const jsonx::Fields<Q> fields{
      jsonx::Field<&Q::orders>("Orders"),
      jsonx::Field<&Q::fetched_at>("FetchedAt"),
      jsonx::Field<&Q::total_known>("TotalKnown"),
  };
  return fields;
}

const jsonx::FieldTable& JsonFields(const OrderDetailSnapshot*) {
  using D = OrderDetailSnapshot;
  static const jsonx::Fields<D> fields{
      jsonx::Field<&D::orders>("Orders"),
      jsonx::Field<&D::reservation_numbers>("ReservationNumbers"),
      jsonx::Field<&D::fetched_at>("FetchedAt"),
      jsonx::Field<&D::reservations_complete>("ReservationsComplete"),
      jsonx::Field<&D::pending>("Pending"),
  };
  return fields;
}

errs::Result<std::string> EncodeOrderStatusSnapshot(const OrderStatusSnapshot& snapshot) {
  return jsonx::Encode(snapshot);
}

errs::Result<OrderStatusSnapshot> DecodeOrderStatusSnapshot(std::string_view text) {
  OrderStatusSnapshot snapshot;
  KV_TRY(jsonx::Decode(text, snapshot));
  return snapshot;
}

errs::Result<std::string> EncodeOrderDetailSnapshot(const OrderDetailSnapshot& snapshot) {
  return jsonx::Encode(snapshot);
}

errs::Result<OrderDetailSnapshot> DecodeOrderDetailSnapshot(std::string_view text) {
  OrderDetailSnapshot snapshot;
  KV_TRY(jsonx::Decode(text, snapshot));
  return snapshot;
}

// Looks at the shape and times of the set only; rows, order numbers and the pending queue are
// checked by ValidateOrderDetailSnapshot.
errs::Result<void> CheckOrderSnapshotReplacement(const std::vector<OrderStatusSnapshot>& lists,
                                                 const OrderDetailSnapshot& details) {
  auto refuse = [] {
    return errs::Result<void>(errs::Fail(apperr::Internal(kErrInvalidReplacement)));
  };
  // A default-constructed Instant stands for "no time" throughout these checks.
  if (lists.empty() || details.fetched_at == clock::Instant{}) return refuse();
  if (!details.orders || !details.reservation_numbers) return refuse();
  if (!details.reservations_complete &&
      (!details.orders->empty() || !details.reservation_numbers->empty())) {
    return refuse();
  }
  std::set<std::uint8_t> seen;
  for (const OrderStatusSnapshot& list : lists) {
    // The insert reports false for a code already seen, so a second list of the same status
    // refuses the whole set.
    if (!list.status.IsKnown() || !seen.insert(list.status.code()).second) return refuse();
    if (!list.orders || list.fetched_at != details.fetched_at) return refuse();
  }
  return {};
}

// Numbers are compared as exact strings in the sets and maps below, so "1001" and " 1001" would
// count as two orders; only the first form passes.
bool IsCanonicalOrderNumber(std::string_view number) {
  return !number.empty() && textfold::TrimSpace(number) == number;
}

bool IsStockReserving(orders::Status status) { return status.IsKnown() && status.ReservesStock(); }

errs::Result<void> ValidateReservationQueue(const std::optional<ReservationQueueSnapshot>& queue) {
  // Having no queue is valid; a queue that is present must have a time and a list, though the list
  // may be empty.
  if (!queue) return {};
  const auto invalid = [] { return errs::Result<void>(errs::Fail(kErrDetailSnapshotInvalid)); };
  if (queue->fetched_at == clock::Instant{} || !queue->orders) return invalid();
  std::unordered_set<std::string> numbers;
  for (const Order& row : *queue->orders) {
    if (!IsCanonicalOrderNumber(row.number) || !numbers.insert(row.number).second) {
      return invalid();
    }
    if (!IsStockReserving(orders::ClassifyStatus(row.status))) return invalid();
    // A row may be read but not yet proven, or neither; a proven time without a read time is
    // refused.
    if (row.lines_proven_at != clock::Instant{} && row.lines_read_at == clock::Instant{}) {
      return invalid();
    }
  }
  return {};
}

errs::Result<void> ValidateOrderDetailSnapshot(const OrderDetailSnapshot& snapshot) {
  // Checked first because an incomplete snapshot returns early below, and its queue must be valid
  // too.
  KV_TRY(ValidateReservationQueue(snapshot.pending));
  const auto invalid = [] { return errs::Result<void>(errs::Fail(kErrDetailSnapshotInvalid)); };
  if (snapshot.fetched_at == clock::Instant{}) return invalid();
  if (!snapshot.orders || !snapshot.reservation_numbers) return invalid();
  if (!snapshot.reservations_complete) {
    if (!snapshot.orders->empty() || !snapshot.reservation_numbers->empty()) return invalid();
    return {};
  }
  // The pointers refer into snapshot.orders, which stays unchanged for the whole call.
  std::unordered_map<std::string, const Order*> by_number;
  for (const Order& order : *snapshot.orders) {
    if (!IsCanonicalOrderNumber(order.number) || !by_number.emplace(order.number, &order).second) {
      return invalid();
    }
  }
  std::unordered_set<std::string> named;
  // Each named number must have a held order whose status reserves stock, but a held order need
  // not be named. With orders A and B, the numbers {A} pass if A reserves stock, while {A, C} fail
  // at C.
  for (const std::string& number : *snapshot.reservation_numbers) {
    if (!IsCanonicalOrderNumber(number) || !named.insert(number).second) return invalid();
    auto it = by_number.find(number);
    if (it == by_number.end()) return invalid();
    if (!IsStockReserving(orders::ClassifyStatus(it->second->status))) return invalid();
  }
  return {};
}

// In the copy an absent list can no longer be told from an empty one, so a check for absence has
// to look at the source.
OrderDetailSnapshot CloneOrderDetailSnapshot(const OrderDetailSnapshot& snapshot) {
  OrderDetailSnapshot copy;
  copy.orders = snapshot.orders.value_or(std::vector<Order>{});
  copy.reservation_numbers = snapshot.reservation_numbers.value_or(std::vector<std::string>{});
  copy.fetched_at = snapshot.fetched_at;
  copy.reservations_complete = snapshot.reservations_complete;
  if (snapshot.pending) {
    ReservationQueueSnapshot queue = *snapshot.pending;
    if (!queue.orders) queue.orders.emplace();
    copy.pending = std::move(queue);
  }
  return copy;
}

Order WithHeldDetailFields(const Order& row, const Order& detail) {
  Order out = row;
  out.lines = detail.lines;
  out.carrier = detail.carrier;
  out.lines_read_at = detail.lines_read_at;
  out.lines_proven_at = detail.lines_proven_at;
  // Both conditions are needed: an empty detail address must not replace whatever the row carries.
  if (row.delivery.source == domain::shipping::AddressSource::kUnknown &&
      detail.delivery != domain::shipping::Address{}) {
    out.delivery = detail.delivery;
  }
  for (auto field : {&Order::doc_id, &Order::prescription_doc_id, &Order::payment_attribute,
                     &Order::customer_message, &Order::internal_notes}) {
    if ((out.*field).empty()) out.*field = detail.*field;
  }
  if (row.billing.IsZero()) out.billing = detail.billing;
  // The flag moves together with the parcels. A row whose parcels are known keeps them even when
  // there are none.
  if (!row.shipments_known) {
    out.shipments = detail.shipments;
    out.shipments_known = detail.shipments_known;
  }
  for (auto field : {&Customer::email, &Customer::phone, &Customer::street, &Customer::street_add,
                     &Customer::postal_code, &Customer::city, &Customer::country}) {
    // The row's own value is trimmed as well. A row city of "  " with a detail city of " Lyon "
    // gives "Lyon"; if both are blank the field ends up empty.
    std::string_view mine = textfold::TrimSpace(row.customer.*field);
    if (mine.empty()) mine = textfold::TrimSpace(detail.customer.*field);
    out.customer.*field = std::string(mine);
  }
  return out;
}

}  // namespace kalvento::integrations::shop
