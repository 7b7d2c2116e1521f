#include "app/wiring/product_parts.h"

#include <string>
#include <utility>

#include "internal/integrations/release/approver.h"
#include "internal/integrations/release/product_type_verifier.h"
#include "internal/platform/clock/clock.h"
#include "internal/repository/products/repository.h"
#include "internal/repository/products/requirement.h"

namespace kalvento::app::wiring {

errs::Result<ProductParts> BuildProductParts(
    std::shared_ptr<store::Store> st, std::shared_ptr<repository::settings::Repository> settings,
    const integrations::release::Adapters& release, const date::time_zone* location) {
  std::shared_ptr<const integrations::release::Signer> releases = release.signer;
  KV_ASSIGN_OR_RETURN(std::shared_ptr<const integrations::release::ProductTypeVerifier> verifier,
                      integrations::release::NewProductTypeVerifier(releases));
  // The release's own qualified verifier: simulated values are judged only
  // on a demonstration, card values only under the card authorities, as for
  // the batch runs.
  const domain::products::Verifiers verifiers{.internal = std::move(verifier),
                                              .qes = release.product_type_qes};
  ProductParts parts;
  parts.verifiers = verifiers;
  KV_ASSIGN_OR_RETURN(parts.types,
                      domain::products::NewTypeService(
                          repository::products::NewProductTypeRepository(std::move(st)),
                          std::move(releases), verifiers, location));
  KV_ASSIGN_OR_RETURN(parts.gate,
                      domain::products::NewGate(
                          parts.types, std::make_shared<repository::products::SettingsRequirement>(
                                           std::move(settings))));
  return parts;
}

httpapi::ProductTypeDeps ProductTypeDepsOf(const ProductParts& parts,
                                           const httpapi::ReleaseAuthority& authority) {
  return httpapi::ProductTypeDeps{
      .types = parts.types,
      .approvals = authority.reauth,
      .throttle = authority.approvals,
      .documents = nullptr,
      .printer = nullptr,
      .now = clock::Now,
      .identify = authority.identify,
      .qes = {},
  };
}

}  // namespace kalvento::app::wiring
