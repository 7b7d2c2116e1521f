#include "internal/domain/approvals/proof.h"

#include <utility>

#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::approvals {
namespace {

void AddFieldFault(apperr::ValidationError& faults, std::string_view field, apperr::Code code) {
  faults.Add(*apperr::FieldByName(field), code);
}

}  // namespace

Proof ReadProof(const std::optional<std::string>& method, std::string_view password,
                std::string_view signature_image, bool allow_qes, apperr::ValidationError& faults) {
  errs::Result<Method> parsed = ParseMethod(method);
  if (!parsed || (*parsed == Method::kQES && !allow_qes)) {
    AddFieldFault(faults, "method", "validation.malformed");
    return Proof{};
  }
  Proof proof{.method = *parsed, .drawing = std::nullopt};
  if (*parsed == Method::kDrawn) {
    // Any password beside a drawing is refused, blanks included: a drawn
    // release must not look as if a password had been checked.
    if (!password.empty()) AddFieldFault(faults, "password", "validation.malformed");
    if (signature_image.empty()) {
      AddFieldFault(faults, "signatureImage", "validation.required");
      return proof;
    }
    errs::Result<signatures::Drawing> drawing = signatures::ParseDrawing(signature_image);
    if (!drawing) {
      AddFieldFault(faults, "signatureImage", "validation.malformed");
      return proof;
    }
    proof.drawing = std::move(*drawing);
    return proof;
  }
  if (textfold::TrimSpace(password).empty()) {
    AddFieldFault(faults, "password", "validation.required");
  }
  if (!signature_image.empty()) AddFieldFault(faults, "signatureImage", "validation.malformed");
  return proof;
}

}  // namespace kalvento::domain::approvals
