#pragma once

// The shop's one vocabulary for an order, whatever source reported it: the
// order with its lines, customer, billing references and parcels, its stored
// JSON form, the small records the source operations exchange, and the fixed
// cause texts of the component's shared failures.
//
// Every record is a value: copying an order copies its lines and shipments,
// and nothing is shared between copies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/analytics/num.h"
#include "internal/domain/analytics/report.h"
#include "internal/domain/inventory/kind.h"
#include "internal/domain/inventory/quantity.h"
#include "internal/domain/orders/status.h"
#include "internal/domain/shipping/model.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::shop {

using domain::analytics::Num;

// One order line.
struct Line {
  std::string name{};  // trimmed
  std::string thc{};   // as the platform writes it
  std::string cbd{};
  std::string slug{};  // the product's slug or address
  std::string pzn{};
  domain::inventory::Kind kind = domain::inventory::Kind::kUndeclared;
  Num amount{};          // grams
  Num price_per_gram{};  // euros per gram
  friend bool operator==(const Line&, const Line&) = default;
};

// The customer's contact and address; every field trimmed.
struct Customer {
  std::string first_name{};
  std::string last_name{};
  std::string email{};
  std::string phone{};
  std::string street{};
  std::string street_add{};
  std::string postal_code{};
  std::string city{};
  std::string country{};

  // First and last name joined by one blank, trimmed, so that a single part
  // carries no stray blank and two empty parts give "".
  std::string Name() const;
  friend bool operator==(const Customer&, const Customer&) = default;
};

// Invoice and cancellation-invoice references.
struct OrderBilling {
  std::string invoice_id{};
  std::string invoice_number{};
  std::string cancellation_id{};
  std::string cancellation_number{};

  bool IsZero() const;
  friend bool operator==(const OrderBilling&, const OrderBilling&) = default;
};

inline constexpr std::string_view kCarrierDHL = "dhl";
inline constexpr std::string_view kCarrierDHLExpress = "dhl_express";

// One parcel of an order.
struct OrderShipment {
  std::string tracking{};
  std::string carrier{};  // kCarrierDHL or kCarrierDHLExpress
  friend bool operator==(const OrderShipment&, const OrderShipment&) = default;
};

// The identity of an order whose lines were dropped from a list view; the
// instant is always UTC, so equal instants compare equal.
struct IntakeProjectionIdentity {
  std::string number{};
  std::string shop_id{};
  std::string first_name{};
  std::string last_name{};
  std::string prescription{};
  std::int64_t pharmacy = 0;
  clock::Instant created_at{};
  friend bool operator==(const IntakeProjectionIdentity&,
                         const IntakeProjectionIdentity&) = default;
};

// What keeps an order's intake fingerprint known after its lines are gone.
struct ReducedIntakeEvidence {
  IntakeProjectionIdentity identity{};
  std::string fingerprint{};
  friend bool operator==(const ReducedIntakeEvidence&, const ReducedIntakeEvidence&) = default;
};

struct Order;
Order WithoutLines(const Order& order);
std::string IntakeFingerprint(const Order& order);

// The order's reduced intake evidence. It lives in memory only: the stored
// form never carries it, and two orders compare equal whatever evidence they
// hold. Only the list form sets it and only the fingerprint reads it.
class IntakeEvidence {
 public:
  bool has_value() const { return evidence_.has_value(); }
  friend bool operator==(const IntakeEvidence&, const IntakeEvidence&) { return true; }

 private:
  friend Order WithoutLines(const Order& order);
  friend std::string IntakeFingerprint(const Order& order);
  std::optional<ReducedIntakeEvidence> evidence_{};
};

// One shop order as the platform reports it.
struct Order {
  std::int64_t pharmacy_id = 0;  // 0 when not reported
  // Standard DHL parcel first, then DHL Express.
  std::vector<OrderShipment> shipments{};
  // True when the platform reported its parcels readably: an empty list then
  // means that no parcel exists yet.
  bool shipments_known = false;
  std::string number{};  // trimmed
  std::string id{};      // the platform's own identifier
  std::string doc_id{};
  std::string prescription_doc_id{};
  OrderBilling billing{};
  std::string customer_message{};
  std::string internal_notes{};
  clock::Instant created_at{};  // zero when unknown
  std::string status{};         // the status word
  // A status change of this system is on its way and not yet confirmed.
  bool status_pending = false;
  // The wire word of the status the pending change writes; set only while
  // status_pending is, so that a re-read showing it settles the mark.
  std::string pending_status{};
  // The running program that set the mark; set only while status_pending
  // is. A mark of a program that has since ended belongs to a change that
  // can no longer finish, so a repeated change may take it over.
  std::string pending_writer{};
  std::string payment{};
  std::string payment_attribute{};
  std::string prescription{};
  // "PICKUP", "DELIVERY", empty, or the platform's own word.
  std::string delivery_type{};
  domain::analytics::CarrierFields carrier{};
  Num value{};  // euros
  std::string customer_name{};
  Customer customer{};
  std::string customer_city{};
  domain::shipping::Address delivery{};
  std::vector<Line> lines{};
  // When a single-order read last read the lines; zero for list reads.
  clock::Instant lines_read_at{};
  // When a change crawl last proved the held lines unchanged.
  clock::Instant lines_proven_at{};
  IntakeEvidence intake_evidence{};

  friend bool operator==(const Order&, const Order&) = default;
};

// The stored form: a JSON object whose members are the field names of the
// order and its records ("PharmacyID", "Shipments", ...), absent numbers as
// null, Kind and address source as integers, instants in RFC 3339 with the
// fraction. Writing what was read gives the same bytes.
errs::Result<std::string> EncodeOrder(const Order& order);
// Reads the stored form; numbers also from numeric strings, and "{}" as
// absent. Malformed JSON or a member of the wrong type fails.
errs::Result<Order> DecodeOrder(std::string_view text);
// The stored form of a list of orders (a JSON array).
errs::Result<std::string> EncodeOrders(const std::vector<Order>& orders);
errs::Result<std::vector<Order>> DecodeOrders(std::string_view text);

// Narrows a list by status: only orders changed since the instant (zero: no
// narrowing), at most Limit orders (0 or less: no limit).
struct ListQuery {
  clock::Instant updated_since{};
  std::int64_t limit = 0;
};

// One page of a targeted query and whether the platform holds more matches.
struct FilteredPage {
  std::vector<Order> rows{};
  bool has_more = false;
};

// One stock lot of a product.
struct Lot {
  std::string charge{};
  std::string expiry{};  // as the platform writes it
  domain::inventory::Grams remaining{};
  bool remaining_known = false;
  domain::inventory::PricePerGram ek_price_per_gram{};
  friend bool operator==(const Lot&, const Lot&) = default;
};

// The request of an order source's status write; each source states which
// fields it uses.
struct StatusWrite {
  domain::orders::Status to{};
  domain::orders::Status from{};  // 0 when not known
  std::string id{};               // the shop id
  bool send_mail = false;
  bool send_bcc = false;
  std::string mail_template_id{};
  std::optional<std::string> mail_subject{};
  std::optional<std::string> mail_text{};
};

// The outcome of an order source's status write.
struct StatusOutcome {
  bool cache_pending = false;
  bool updated = false;
  bool via_dashboard = false;
  bool simulated = false;
  friend bool operator==(const StatusOutcome&, const StatusOutcome&) = default;
};

// The fixed causes of the component's shared failures. Each is a sentinel,
// tested by identity through any wrapping.
inline const errs::Error kErrUnreachable =
    errs::New("shop: the shop is not reachable from this server");
inline const errs::Error kErrRefused = errs::New("shop: the shop refused the request");
inline const errs::Error kErrForeignPharmacy =
    errs::New("shop: this client belongs to another pharmacy");
inline const errs::Error kErrTransitionRefused =
    errs::New("shop: the shop does not permit this status change");
inline const errs::Error kErrMailUnsupported =
    errs::New("shop: this transport cannot notify the customer");
inline const errs::Error kErrOrderNotKnown = errs::New("shop: the order is not known to the shop");
inline const errs::Error kErrSnapshotInvalid =
    errs::New("shop: the local order snapshot is invalid");
inline const errs::Error kErrDetailSnapshotInvalid =
    errs::New("shop: the local order detail snapshot is invalid");
inline const errs::Error kErrRefreshInvalidated =
    errs::New("shop: the order snapshot refresh was invalidated");
inline const errs::Error kErrListingReserve =
    errs::New("shop: listing budget reserved for the statuses still to come");
inline const errs::Error kErrNoTimeForDetail =
    errs::New("shop: no time left for an optional detail read");
inline const errs::Error kErrMutationMissing =
    errs::New("shop: order mutation callback is missing");
inline const errs::Error kErrWriteNotConfirmed =
    errs::New("shop: external status write was not confirmed");
inline const errs::Error kErrNoSuchDocument = errs::New("shop: the shop holds no such document");
inline const errs::Error kErrLotNotKnown = errs::New("shop: the lot is not known for this product");
inline const errs::Error kErrFilterAmbiguous =
    errs::New("shop: the shop did not apply the order-number filter unambiguously");
inline const errs::Error kErrNumberAmbiguous =
    errs::New("shop: more than one order carries this number");

// "shop: this transport cannot write that status (orders: the write was
// refused, not lost)", wrapping the domain's sentinel so that callers can
// tell that nothing was sent.
errs::Error CannotWriteStatus();

}  // namespace kalvento::integrations::shop
