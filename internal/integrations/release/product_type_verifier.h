#pragma once

// The verifier of internal product-type releases: a release holds when its
// value is the installation's MAC of the payload under the internal release
// tag. Qualified releases are judged elsewhere.

#include <memory>
#include <string_view>

#include "internal/domain/products/release.h"
#include "internal/integrations/release/signer.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::release {

class ProductTypeVerifier final : public domain::products::SignatureVerifier {
 public:
  // Judges only internal signatures; a mismatch is false, not a failure.
  errs::Result<bool> Verify(std::string_view payload,
                            const domain::products::Signature& signature) const override;

 private:
  friend errs::Result<std::unique_ptr<const ProductTypeVerifier>> NewProductTypeVerifier(
      std::shared_ptr<const Signer> signer);
  explicit ProductTypeVerifier(std::shared_ptr<const Signer> signer) : signer_(std::move(signer)) {}
  std::shared_ptr<const Signer> signer_;
};

// Without the installation's signer there is nothing to check against.
errs::Result<std::unique_ptr<const ProductTypeVerifier>> NewProductTypeVerifier(
    std::shared_ptr<const Signer> signer);

}  // namespace kalvento::integrations::release
