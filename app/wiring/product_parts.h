#pragma once

// The product types of the installation: the service over the store with
// the installation's release signer and verifier and the pharmacy's zone,
// and the production gate through which batch runs learn a product's
// released product type and whether the settings demand one. Built once;
// the product-type routes and the batch routes share them.

#include <memory>

#include "internal/domain/printing/service.h"
#include "internal/domain/products/document_sender.h"
#include "internal/domain/products/documents.h"
#include "internal/domain/products/service.h"
#include "internal/httpapi/producttypes/product_type_routes.h"
#include "internal/httpapi/releases/release_authority.h"
#include "internal/integrations/release/open.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/logger.h"
#include "internal/repository/settings/repository.h"
#include "internal/store/store.h"

namespace date {
class time_zone;
}

namespace kalvento::app::wiring {

struct ProductParts {
  std::shared_ptr<const domain::products::TypeService> types;
  std::shared_ptr<const domain::products::Gate> gate;
  // The release verifiers the service judges with; the one-off documents
  // judge with the same.
  domain::products::Verifiers verifiers;
};

// Over the opened release: its signer (required: without it no release
// could be made or checked) and its qualified product-type verifier.
errs::Result<ProductParts> BuildProductParts(
    std::shared_ptr<store::Store> st, std::shared_ptr<repository::settings::Repository> settings,
    const integrations::release::Adapters& release, const date::time_zone* location);

// The routes' record: the service, the password check of the release
// authority under its shared approvals throttle, its identifier of the
// signed-in approver and the one-off documents' renderer (absent: the
// documents answer internal.unavailable). The print service joins with
// ProductTypePrinterOf once it exists; the qualified releases' signing is
// the caller's.
httpapi::producttypes::ProductTypeDeps ProductTypeDepsOf(
    const ProductParts& parts, const httpapi::releases::ReleaseAuthority& authority,
    std::shared_ptr<const domain::products::DocumentRenderer> documents);

// The one-off documents over the pharmacy's letterhead and protocol wording,
// judged with the product types' own verifiers.
std::shared_ptr<const domain::products::DocumentRenderer> ProductTypeRendererOf(
    const ProductParts& parts, std::shared_ptr<repository::settings::Repository> settings,
    const date::time_zone* location, const logx::Logger& log);

// A rendered one-off document printed through the print service, planned
// by the asking station's print profile; none without a service.
std::shared_ptr<domain::products::DocumentSender> ProductTypePrinterOf(
    std::shared_ptr<const domain::printing::Service> service);

}  // namespace kalvento::app::wiring
