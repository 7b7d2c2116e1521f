#pragma once

// The server's network print coordinator, with every dependency filled in,
// and its two hooks: a logged print turned into a new print request, and a
// product-type document a workstation asks for rendered by the product-type
// routes' renderer.

#include <memory>

#include "internal/domain/printing/ports.h"
#include "internal/domain/printing/service.h"
#include "internal/domain/products/document_render.h"
#include "internal/services/network/networkprinting/coordinator.h"
#include "internal/store/store.h"

namespace kalvento::networkprinting {

// The largest document handed to a workstation.
inline constexpr std::int64_t kMaxDocumentBytes = 52'428'800;

struct CoordinatorParts {
  // The handler's print service; without it there is no coordinator.
  std::shared_ptr<const domain::printing::Service> service{};
  // The application's print log over the same store; without it a reprint
  // is refused.
  std::shared_ptr<domain::printing::Log> log{};
  // The calling workstation and user.
  networkprinting::ActorFunc actor{};
  // What the product-type hook renders with: the product-type routes'
  // service and renderer.
  domain::products::DocumentSources product_types{};
  clock::NowFunc clock{};  // the system clock when unset
};

// networkprinting::kErrUnavailable without service or actor; a missing store
// is a programming fault ("printing: no store"). The receipts are the print
// log's repository over the store.
errs::Result<std::unique_ptr<networkprinting::Coordinator>> NewNetworkPrintCoordinator(
    std::shared_ptr<store::Store> st, CoordinatorParts parts);

// A request carrying the logged entry's order, document type, copies, item
// index and charges; a label also the date of the original label (the time
// of the logged print when the entry has none). The log's failures come back
// unchanged.
networkprinting::ReprintFunc ReprintHook(std::shared_ptr<domain::printing::Log> log);

// Decodes {"key": …, "document": …} strictly (exactly these string members,
// a key in normal form, "plausibility", "manufacture" or "inspection";
// otherwise networkprinting::kErrInvalidRequest) and renders the document
// as the product-type routes render it: a request of the product-type document type and
// the document, or the render failure.
networkprinting::ProductFunc ProductTypeHook(domain::products::DocumentSources deps);

}  // namespace kalvento::networkprinting
