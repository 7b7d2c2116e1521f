/*
 * Judges internal product-type releases against the installation's key; the factory's null check
 * is what lets Verify use signer_ without testing it.
 */
#include "internal/integrations/release/product_type_verifier.h"

#include "internal/integrations/release/errors.h"

namespace kalvento::integrations::release {

errs::Result<std::unique_ptr<const ProductTypeVerifier>> NewProductTypeVerifier(
    std::shared_ptr<const Signer> signer) {
  if (!signer) {
    return errs::Fail(
        errs::Errorf("%w: the document-set verifier needs the installation's release key",
                     kErrUnusableConfiguration));
  }
  // The constructor is private, so std::make_unique could not reach it; this function is a friend.
  return std::unique_ptr<const ProductTypeVerifier>(new ProductTypeVerifier(std::move(signer)));
}

errs::Result<bool> ProductTypeVerifier::Verify(std::string_view payload,
                                               const domain::products::Signature& signature) const {
  if (signature.kind != domain::products::SignatureKind::kInternal) {
    return errs::Fail(
        errs::Errorf("%w: %s", kErrWrongKind, domain::products::String(signature.kind)));
  }
  // An empty payload is an error and not a mismatch, whatever value came with it.
  if (payload.empty()) return errs::Fail(kErrNothingToSign);
  return signer_->Matches(kInternalReleaseTag, payload, signature.value);
}

}  // namespace kalvento::integrations::release
