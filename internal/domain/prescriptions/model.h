#pragma once

// The pharmacy's view of telemedicine prescriptions as a prescription source
// delivers them: the prescription and its product lines, the catalogue rows
// they are matched against, prescribed masses, status words and the outcome
// reasons every prescription operation answers with. Everything here is
// pure; the component keeps no prescriptions of its own.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errs/errs.h"

namespace kalvento::domain::prescriptions {

// A prescribed or stocked mass that cannot be read.
inline const errs::Error kErrInvalidQuantity = errs::New("prescriptions: invalid quantity");
// A readable mass beyond what a prescription can carry.
inline const errs::Error kErrQuantityOutOfRange = errs::New("prescriptions: quantity out of range");

// The status words of prescriptions that this component knows.
inline constexpr std::string_view kStatusNew = "new";
inline constexpr std::string_view kStatusConfirmed = "confirmed";
inline constexpr std::string_view kStatusCanceled = "canceled";
inline constexpr std::string_view kStatusComplete = "complete";

// A prescription's status word, carried as the source writes it; any word
// but "new" is simply not new.
class Status {
 public:
  Status() = default;
  Status(std::string_view word) : word_(word) {}  // NOLINT: a status is its word
  Status(const char* word) : word_(word) {}       // NOLINT

  const std::string& String() const { return word_; }
  bool IsNew() const { return word_ == kStatusNew; }
  // One that a status write may set: confirmed, canceled or complete.
  bool Writable() const;
  // canceled or complete.
  bool NonConfirming() const;

  friend auto operator<=>(const Status&, const Status&) = default;
  friend bool operator==(const Status&, const Status&) = default;

 private:
  std::string word_;
};

// The outcome reasons.
inline constexpr std::string_view kReasonAccepted = "accepted";
inline constexpr std::string_view kReasonAcceptanceAttempted = "acceptance_attempted";
inline constexpr std::string_view kReasonAcceptanceFailed = "acceptance_failed";
inline constexpr std::string_view kReasonAcceptanceNotConfirmed = "acceptance_not_confirmed";
inline constexpr std::string_view kReasonAuditUnavailable = "audit_unavailable";
inline constexpr std::string_view kReasonCancelled = "cancelled";
inline constexpr std::string_view kReasonCatalogInvalid = "catalog_invalid";
inline constexpr std::string_view kReasonCatalogLimitExceeded = "catalog_limit_exceeded";
inline constexpr std::string_view kReasonCatalogUnavailable = "catalog_unavailable";
inline constexpr std::string_view kReasonLeaseUnavailable = "lease_unavailable";
inline constexpr std::string_view kReasonPrescriptionEmpty = "prescription_empty";
inline constexpr std::string_view kReasonPrescriptionInvalid = "prescription_invalid";
inline constexpr std::string_view kReasonPrescriptionLimitExceeded = "prescription_limit_exceeded";
inline constexpr std::string_view kReasonPrescriptionListUnavailable =
    "prescription_list_unavailable";
inline constexpr std::string_view kReasonPrescriptionStale = "prescription_stale";
inline constexpr std::string_view kReasonProviderNotAllowed = "provider_not_allowed";
inline constexpr std::string_view kReasonProviderUnknown = "provider_unknown";
inline constexpr std::string_view kReasonProductAmbiguous = "product_ambiguous";
inline constexpr std::string_view kReasonProductOffline = "product_offline";
inline constexpr std::string_view kReasonProductUnmatched = "product_unmatched";
inline constexpr std::string_view kReasonRevalidationFailed = "revalidation_failed";
inline constexpr std::string_view kReasonSourceUnsupported = "source_unsupported";
inline constexpr std::string_view kReasonStockInsufficient = "stock_insufficient";
inline constexpr std::string_view kReasonTestMode = "test_mode";
// Reasons of manual status changes only.
inline constexpr std::string_view kReasonCanceled = "canceled";
inline constexpr std::string_view kReasonComplete = "complete";
inline constexpr std::string_view kReasonConfirmed = "confirmed";
inline constexpr std::string_view kReasonSourceUnavailable = "source_unavailable";

// An outcome reason: a lower-case snake-case word; empty means none.
class Reason {
 public:
  Reason() = default;
  Reason(std::string_view word) : word_(word) {}  // NOLINT: a reason is its word
  Reason(const char* word) : word_(word) {}       // NOLINT

  const std::string& String() const { return word_; }
  bool empty() const { return word_.empty(); }
  // One of the reasons an automatic acceptance cycle may count.
  bool IsAutoAcceptanceReason() const;
  // An automatic-acceptance reason or a reason of manual status changes.
  bool Valid() const;

  friend auto operator<=>(const Reason&, const Reason&) = default;
  friend bool operator==(const Reason&, const Reason&) = default;

 private:
  std::string word_;
};

// A mass in milligrams, the system-wide mass unit.
class Weight {
 public:
  constexpr Weight() = default;
  constexpr explicit Weight(std::int64_t milligrams) : mg_(milligrams) {}

  constexpr std::int64_t Milligrams() const { return mg_; }
  // Grams for people: "1.5 g", "1 g", "0.001 g", "-1.5 g".
  std::string String() const;

  friend constexpr auto operator<=>(Weight, Weight) = default;

 private:
  std::int64_t mg_ = 0;
};

// A mass as grams text with up to three decimals (',' or '.' as the
// separator, no sign, no blanks) into milligrams; at most 1,000,000 g.
errs::Result<Weight> ParseWeight(std::string_view text);

// An amount as the source wrote it.
struct Quantity {
  // Grams with up to three decimals.
  std::string raw{};
  // The source gave a value at all.
  bool present = false;

  // The parsed mass; an absent quantity is invalid whatever raw holds.
  errs::Result<prescriptions::Weight> Weight() const;

  friend bool operator==(const Quantity&, const Quantity&) = default;
};

// One prescribed product line; id is carried but never matched.
struct Item {
  std::string id{};
  std::string name{};
  std::string product_id{};
  std::string vododedi_id{};
  std::string product_key{};
  std::string pzn{};
  prescriptions::Quantity quantity{};

  friend bool operator==(const Item&, const Item&) = default;
};

// The platform's reference of a prescribed product.
struct VododediProduct {
  std::string id{};
  std::string url{};
  std::string vododedi_id{};

  friend bool operator==(const VododediProduct&, const VododediProduct&) = default;
};

// A product reference that a confirmation names.
struct OrderProduct {
  std::string reference{};

  friend bool operator==(const OrderProduct&, const OrderProduct&) = default;
};

// One product of the source's catalogue with its stock.
struct CatalogProduct {
  std::string partner_product_id{};
  std::string producer{};
  std::string genetics{};
  std::string id{};
  std::string product_id{};
  std::string vododedi_id{};
  std::string product_key{};
  std::string slug{};
  std::string pzn{};
  std::string name{};
  std::string category{};
  // The product is offered.
  bool online = false;
  // Grams available for new orders and grams held in all.
  Quantity stock_available{};
  Quantity stock_total{};
  std::string purchase_price{};
  std::string order_status{};

  friend bool operator==(const CatalogProduct&, const CatalogProduct&) = default;
};

// One prescription as a source delivers it.
struct Prescription {
  // Compared only through BoundedIdentity.
  std::string id{};
  std::string name{};
  prescriptions::Status status{};
  // A status change is still pending at the source; never treated as new.
  bool status_pending = false;
  // The running program that set the pending mark; set only while
  // status_pending is. A mark of a program that has since ended belongs to
  // a write that can no longer finish, so a repeated write may take it over.
  std::string pending_writer{};
  std::string prescription_number{};
  std::string order_number{};
  // As the source writes it; not interpreted here.
  std::string created_at{};
  std::string customer_name{};
  std::string doctor_name{};
  bool prepaid = false;
  std::string telemediziner{};
  std::string telemedicine_provider{};
  std::string platform{};
  std::string document_id{};
  std::vector<Item> products{};
  std::vector<VododediProduct> vododedi_products{};

  friend bool operator==(const Prescription&, const Prescription&) = default;
};

}  // namespace kalvento::domain::prescriptions
