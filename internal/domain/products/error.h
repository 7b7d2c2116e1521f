#pragma once

// The product-type fault: a code of the area product_type (or tenant.unknown
// and internal.error) with the key, the input field and the blocking
// manufacturing-instruction number it concerns, and an optional cause.
// Callers find it by type anywhere in a chain; the HTTP API translates its
// codes into its own family.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::domain::products {

// Every code this component reports.
inline constexpr std::string_view kCodeProductNameRequired = "product_type.product_name_required";
inline constexpr std::string_view kCodeAlreadyReleased = "product_type.already_released";
inline constexpr std::string_view kCodeSequenceInvalid = "product_type.sequence_invalid";
inline constexpr std::string_view kCodeCorrectionFactorInvalid =
    "product_type.correction_factor_invalid";
inline constexpr std::string_view kCodeProfileInvalid = "product_type.profile_invalid";
inline constexpr std::string_view kCodeCreationDateInFuture =
    "product_type.creation_date_in_future";
inline constexpr std::string_view kCodeCreationDateInvalid = "product_type.creation_date_invalid";
inline constexpr std::string_view kCodeDocumentKindUnknown = "product_type.document_kind_unknown";
inline constexpr std::string_view kCodeQuantityInvalid = "product_type.quantity_invalid";
inline constexpr std::string_view kCodeKeyInvalid = "product_type.key_invalid";
inline constexpr std::string_view kCodeNotFound = "product_type.not_found";
inline constexpr std::string_view kCodePayloadVersionUnknown =
    "product_type.payload_version_unknown";
inline constexpr std::string_view kCodePharmacistRequired = "product_type.pharmacist_required";
inline constexpr std::string_view kCodeContentRequired = "product_type.content_required";
inline constexpr std::string_view kCodeSignerMissing = "product_type.signer_missing";
inline constexpr std::string_view kCodeSignatureFailed = "product_type.signature_failed";
inline constexpr std::string_view kCodeQESPayloadMismatch = "product_type.qes_payload_mismatch";
inline constexpr std::string_view kCodeQESFailed = "product_type.qes_failed";
inline constexpr std::string_view kCodeReleasedSinceRead = "product_type.released_since_read";
// A save over a product type created anew since it was read.
inline constexpr std::string_view kCodeChangedSinceRead = "product_type.changed_since_read";
// Reasons of an Integrity, never errors.
inline constexpr std::string_view kCodeReleaseIntegrityInvalid =
    "product_type.release_integrity_invalid";
inline constexpr std::string_view kCodeReleaseUnverifiable = "product_type.release_unverifiable";
inline constexpr std::string_view kCodeTenantUnknown = "tenant.unknown";
// A text of the input breaks its length or character rule (with Field).
inline constexpr std::string_view kCodeTooLong = "validation.too_long";
inline constexpr std::string_view kCodeMalformed = "validation.malformed";
inline constexpr std::string_view kCodeInternal = "internal.error";

struct Fault {
  std::string code{};
  std::string key{};
  std::string field{};
  // The manufacturing-instruction number of the released product type that
  // blocked the operation.
  std::string existing_doc_nr{};
  errs::Error cause{};
};

class Error final : public errs::Node {
 public:
  explicit Error(Fault fault) : fault_(std::move(fault)) {}

  // The code, then " [key %q]", " [field %q]", " [document %s]" for the
  // parts that are set, then ": " and the cause's text.
  std::string Message() const override;
  std::span<const errs::Error> Causes() const override;

  const Fault& fault() const { return fault_; }
  const std::string& code() const { return fault_.code; }
  const std::string& key() const { return fault_.key; }
  const std::string& field() const { return fault_.field; }
  const std::string& existing_doc_nr() const { return fault_.existing_doc_nr; }
  const errs::Error& cause() const { return fault_.cause; }

 private:
  Fault fault_;
};

errs::Error NewError(Fault fault);

// The first product-type fault in the chain, or nullptr.
inline std::shared_ptr<const Error> AsError(const errs::Error& err) { return errs::As<Error>(err); }
// The code of the first product-type fault in the chain; empty when none.
std::string CodeOf(const errs::Error& err);

}  // namespace kalvento::domain::products
