#include "internal/domain/products/faults.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/products/documents.h"
#include "internal/domain/products/key.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::products {

namespace pd = ::kalvento::domain::products;

errs::Error ProductTypeReleasedFault(const pd::Error& err) {
  apperr::Error fault = apperr::New("producttype.already_released");
  if (!err.existing_doc_nr().empty()) {
    fault = fault.WithParams(apperr::MustParams({{"documentNumber", err.existing_doc_nr()}}));
  }
  return fault;
}

errs::Error ProductTypeFault(const errs::Error& err) {
  const std::shared_ptr<const pd::Error> own = pd::AsError(err);
  if (!own) return err;
  const std::string& code = own->code();
  if (code == pd::kCodeAlreadyReleased) return ProductTypeReleasedFault(*own);
  if (code == pd::kCodeProfileInvalid) {
    return apperr::New("validation.malformed")
        .WithParams(apperr::WithField(*apperr::FieldByName("applicationRoute"), std::nullopt));
  }
  if (code == pd::kCodeTenantUnknown) return apperr::New("tenant.unknown");
  struct Translation {
    std::string_view from;
    apperr::Code to;
  };
  static constexpr Translation kTranslated[] = {
      {pd::kCodeNotFound, "producttype.not_found"},
      {pd::kCodeKeyInvalid, "producttype.key_invalid"},
      {pd::kCodeProductNameRequired, "producttype.product_name_required"},
      {pd::kCodeQuantityInvalid, "producttype.quantity_invalid"},
      {pd::kCodeCorrectionFactorInvalid, "producttype.correction_factor_invalid"},
      {pd::kCodeCreationDateInvalid, "producttype.creation_date_invalid"},
      {pd::kCodeCreationDateInFuture, "producttype.creation_date_in_future"},
      {pd::kCodeContentRequired, "producttype.content_required"},
      {pd::kCodePharmacistRequired, "producttype.pharmacist_required"},
      {pd::kCodeReleasedSinceRead, "producttype.released_since_read"},
      {pd::kCodeChangedSinceRead, "resource.conflict"},
      {pd::kCodeSignerMissing, "producttype.signer_missing"},
      {pd::kCodeQESPayloadMismatch, "producttype.qes_payload_mismatch"},
      {pd::kCodeQESFailed, "producttype.qes_failed"},
  };
  // The field a refusal is about travels with it, so that the client can
  // point at it.
  apperr::ParamMap params;
  if (!own->field().empty()) params.emplace("field", own->field());
  // A text breaking its length or character rule: the domain's own faults
  // of the shared validation vocabulary, the length with its limit.
  if (code == pd::kCodeTooLong || code == pd::kCodeMalformed) {
    if (code == pd::kCodeTooLong) {
      params.emplace("limit", static_cast<std::int64_t>(pd::kMaxKeyRunes));
    }
    return apperr::New(*apperr::ParseCode(code)).WithParams(apperr::MustParams(params));
  }
  for (const Translation& t : kTranslated) {
    if (code != t.from) continue;
    if (params.empty()) return apperr::New(t.to);
    return apperr::New(t.to).WithParams(apperr::MustParams(params));
  }
  return err;
}

errs::Error ProductTypeDocumentFault(const errs::Error& err) {
  // A fault made already, here or by the service's translation, stays.
  if (!apperr::From(err) || pd::AsError(err)) {
    if (errs::Is(err, pd::kErrReleaseUnverifiable)) {
      return apperr::New("producttype.release_unverifiable").Wrap(err);
    }
    if (errs::Is(err, pd::kErrNoLetterhead) || errs::Is(err, pd::kErrUnknownOneTimeDocument)) {
      return apperr::New("internal.not_implemented").Wrap(err);
    }
  }
  return ProductTypeFault(err);
}

}  // namespace kalvento::domain::products
