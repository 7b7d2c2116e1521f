#pragma once

// The shared vocabulary of shipping labels: carriers, service levels, the
// purchase request and its checks, the request a carrier connection gets,
// the label with its helpers, and the outcome of a purchase. Value types and
// pure functions only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/orders/order_number.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::shipping {

// The carrier of a label or an order.
enum class Carrier : std::uint8_t {
  kNotSet = 0,
  kDHL = 1,
  kDHLExpress = 2,
  kOther = 3,
  kUnknown = 4,  // a blank carrier text
};
// "unbekannt", "dhl", "dhl_express", "sonstige"; "unbekannt" for 0, 4 and
// every other value.
std::string_view String(Carrier c);
// Only DHL and DHL Express labels can be bought.
bool Purchasable(Carrier c);
// The carrier a free carrier or shipping-method text names; never kNotSet.
Carrier CarrierOf(std::string_view text);

enum class ServiceLevel : std::uint8_t {
  kFromOrder = 0,  // take the level from the order's carrier
  kStandard = 1,
  kExpress = 2,
};
// "from_order", "standard", "express"; any other value "from_order".
std::string_view String(ServiceLevel l);

// What started a purchase.
enum class Trigger : std::uint8_t { kNone = 0, kOperator = 1, kBatchPrint = 2 };
// "none", "operator", "batch_print"; any other value "none".
std::string_view String(Trigger t);
// validation.required unless the trigger is operator or batch print.
errs::Result<void> Validate(Trigger t);

// Where an order's address came from; only a delivery address yields a
// recipient.
enum class AddressSource : std::uint8_t { kUnknown = 0, kDelivery = 1, kBilling = 2 };

struct Address {
  AddressSource source = AddressSource::kUnknown;
  std::string name{};
  std::string street{};
  std::string street_add{};
  std::string postal_code{};
  std::string city{};
  std::string country{};
  std::string phone{};
  std::string email{};
  friend bool operator==(const Address&, const Address&) = default;
};

// The addressee handed to a carrier; every field trimmed.
struct Recipient {
  std::string name{};
  std::string street{};  // street and addition joined by one blank
  std::string postal_code{};
  std::string city{};
  std::string country{};
  std::string phone{};
  std::string email{};
  friend bool operator==(const Recipient&, const Recipient&) = default;
};

// A recipient and whether one was built.
struct RecipientResult {
  Recipient recipient{};
  bool built = false;
};
// The recipient of a delivery address; any other source answers none without
// fault. A delivery address with blank street, postal code or city is
// shipping.recipient_incomplete naming them ("street", "postalCode", "city").
errs::Result<RecipientResult> RecipientOf(const Address& address);

// A request to obtain the label of an order.
struct Request {
  orders::OrderNumber order{};
  Trigger trigger = Trigger::kNone;
  Carrier carrier = Carrier::kNotSet;
  ServiceLevel level = ServiceLevel::kFromOrder;
  Address address{};
  std::int64_t weight_grams = 0;
  // The address was read from the authoritative order source, not a cache.
  bool address_authoritative = false;
  // Ignore a stored label of the order and buy anew.
  bool force = false;
  // Answer a simulated label and buy nothing.
  bool test_mode = false;
};

// The request 1 or 2 kept; otherwise DHL gives standard and DHL Express
// express; any other carrier is shipping.carrier_unknown with the carrier.
errs::Result<ServiceLevel> ResolveServiceLevel(ServiceLevel requested, Carrier carrier);

// The first failing check: empty order (validation.malformed), trigger
// (validation.required), an address from a cache
// (resource.precondition_failed), weight outside 1..70000 g
// (validation.out_of_range), no level to buy (shipping.carrier_unknown), an
// incomplete delivery address (shipping.recipient_incomplete). Every fault
// but the first carries the order.
errs::Result<void> Validate(const Request& request);

// What a carrier connection receives.
struct CarrierRequest {
  std::string order{};
  ServiceLevel level = ServiceLevel::kFromOrder;  // 1 or 2 from the coordinator
  std::int64_t weight_grams = 0;
  Recipient recipient{};
  bool has_recipient = false;
};

// The longest tracking number, in bytes.
inline constexpr std::size_t kMaxTrackingBytes = 128;
// The largest label document.
inline constexpr std::size_t kMaxLabelPDFBytes = 10 * 1024 * 1024;

// One carrier label. A full label has a PDF or a URL; a marker has neither
// but a tracking number; a bare claim has only the order and the time.
struct Label {
  std::string order{};
  std::string tracking{};
  Carrier carrier = Carrier::kNotSet;
  ServiceLevel level = ServiceLevel::kFromOrder;
  std::string url{};
  std::string pdf{};
  std::string filename{};
  std::string content_type{};
  clock::Instant created_at{};
  bool simulated = false;
  bool unconfirmed = false;
  // A recovery entry written after the carrier answered: it names a bought
  // label even when the answer carried no tracking number, URL or document.
  bool receipt = false;
  friend bool operator==(const Label&, const Label&) = default;
};

// PDF or URL present.
bool HasLabel(const Label& l);
// PDF, URL, file name or media type present.
bool HasPayload(const Label& l);
// No payload but a tracking number.
bool IsMarker(const Label& l);
// A recovery entry that names a bought label (marked, or with tracking, URL
// or document); every other entry is a bare claim.
bool IsReceipt(const Label& l);
// The label without its payload; a zero creation time becomes now.
Label Marker(const Label& l, clock::Instant now);

// A file name from outside text: ASCII letters, digits, '-', '.', '_' kept,
// every other character one '_', cut to 128 bytes.
std::string SafeFilename(std::string_view text);
// The download name: ASCII letters, digits, '-', '.', '_' kept, every other
// character one '_', cut to 128 bytes, "label" when empty, then "-dhl.pdf".
std::string LabelFilename(std::string_view order);
// Characters that are not printable (and invalid bytes, U+FFFD) become one
// blank; trimmed; cut to 128 bytes on a character boundary and trimmed again.
std::string NormalizeTracking(std::string_view text);
// At most 10 MiB and beginning with "%PDF-".
errs::Result<void> ValidateLabelPDF(std::string_view bytes);

// The result of a purchase request.
struct Outcome {
  Label label{};
  bool reused = false;
  bool created = false;
  bool recoverable = false;  // bought but not stored
  bool unconfirmed = false;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};
// Recoverable or unconfirmed: the caller shows the label despite a fault.
bool NeedsAttention(const Outcome& o);

}  // namespace kalvento::domain::shipping
