#pragma once

// The platform's JSON records of orders, order lines, customers, addresses
// and catalogue products, and the one rule set that turns an order record
// into an Order. The partner API and the pharmacy dashboard name and type
// the same things differently, and a value arrives now as a string, now as
// a number, now as null; four lenient kinds absorb that:
//
//   text          "" for blank or null; a string's content as sent; any other
//                 value's raw text, trimmed
//   number        a Num: absent for blank, null, a text that is no number,
//                 NaN and magnitudes beyond the largest double
//   flag          true only for 1 or true, also as a string, in any case
//   lineOrObject  like text, but an object or array gives ""
//
// Members of plain kinds are strict: a string member must be a string or
// null, an integer member an integer or null, an object member an object or
// null; anything else fails the record. Unlisted members are ignored; a key
// is matched exactly first, else without regard to case.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/inventory/quantity.h"
#include "internal/integrations/shop/order.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::shop {

struct WireCustomer {
  std::string first_name{};
  std::string last_name{};
  std::string source{};  // text
  std::string street{};
  std::string add_address{};  // lineOrObject
  std::string add_adress{};   // lineOrObject; both spellings occur
  std::string postal_code{};
  std::string city{};
  std::string country{};
  std::string phone{};
  std::string phone_number{};
  std::string email{};
};

struct WireDeliveryAddress {
  std::string first_name{};
  std::string last_name{};
  std::string street{};
  std::string street_add{};
  std::string postal_code{};
  std::string city{};
  std::string country{};
  std::string phone_number{};
};

struct WireOrderProductIdentity {
  std::string name{};
  std::string url{};  // text
  std::string pzn{};  // text
  std::string thc{};  // text
  std::string cbd{};  // text
};

struct WireOrderProduct {
  Num price{};
  std::string url{};  // text
  std::string name{};
  std::optional<WireOrderProductIdentity> flower{};
  std::optional<WireOrderProductIdentity> extract{};
};

// One order line.
struct WireItem {
  std::string name{};
  std::string thc{};   // text
  std::string cbd{};   // text
  std::string slug{};  // text
  std::string url{};   // text
  std::string pzn{};   // text
  std::string type{};
  std::string category{};
  Num amount{};
  Num price_per_gram{};
  Num price{};
  std::optional<WireOrderProduct> product{};
};

// One order record. The texts are of the lenient text kind unless noted.
struct WireOrder {
  std::int64_t pharmacy_id = 0;  // integer
  std::string order_number{};
  std::string order_nr{};
  std::string number{};
  std::string id{};
  std::string order_id{};
  std::string doc_id{};
  std::string prescription_doc_id{};
  std::string billing_id{};
  std::string billing_nr{};
  std::string storno_id{};
  std::string storno_nr{};
  std::string created_at{};  // string
  std::string customer_message{};
  std::string internal_notes{};
  Num amount{};
  std::string reservation_status{};
  std::string reservation{};
  std::string status{};
  std::string payment_status{};
  std::string payment{};
  std::string payment_attribute{};
  std::string prescription_status{};
  std::string prescription{};
  std::string delivery_type{};
  std::string delivery{};
  std::string shipping_method{};
  std::string shipment_type{};
  // The shipment member's raw JSON text; empty when absent, "null" for null.
  std::string shipment{};
  std::string carrier{};
  std::string delivery_service{};
  std::string versandart{};
  WireCustomer customer{};
  std::optional<WireDeliveryAddress> delivery_address{};
  std::vector<WireItem> items{};
};

// One catalogue row.
struct WireProduct {
  std::string id{};  // text
  std::string name{};
  std::string genetic{};
  std::string thc{};  // text
  std::string cbd{};  // text
  std::string manufacturer{};
  std::string grower{};
  std::string strain{};
  bool irradiated = false;  // flag
  std::string category{};
  std::string pharmacy_id{};  // text
  Num availibility{};         // the platform spells the key so
  Num price{};
};

// Reads one order record. Fails for malformed JSON or a plain member of
// another JSON type, never for an odd lenient value.
errs::Result<WireOrder> DecodeWireOrder(std::string_view json);
errs::Result<WireProduct> DecodeWireProduct(std::string_view json);

// The record's JSON text, in the member names the reader takes first.
errs::Result<std::string> EncodeWireOrder(const WireOrder& wire);
errs::Result<std::string> EncodeWireProduct(const WireProduct& wire);

// The order a record describes. Times without an offset are read in UTC.
Order OrderFromWire(const WireOrder& wire);

// Reads one order record and turns it into an Order.
errs::Result<Order> DecodeOrderRecord(std::string_view json);

// A JSON array of order records, each decoded on its own: a record that
// breaks a rule fails in its own slot, and every other record is kept as
// it is. Only an array that is not well-formed JSON fails as a whole.
errs::Result<std::vector<errs::Result<Order>>> DecodeOrderRecords(std::string_view json);

// The timestamp rule: RFC 3339 (with or without a fraction), then
// "YYYY-MM-DD hh:mm:ss" with an optional fraction, then a date alone
// (midnight); forms without an offset in UTC. Blank or anything else gives
// the zero instant.
clock::Instant ParseTimestamp(std::string_view text);

// Absent gives no value; otherwise the inventory's conversion to milligrams.
std::optional<domain::inventory::Grams> GramsOf(const Num& n);
// Absent, or refused by the inventory's conversion to cents, gives 0.
domain::inventory::PricePerGram PricePerGramOf(const Num& n);

}  // namespace kalvento::integrations::shop
