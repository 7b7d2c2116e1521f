#pragma once

// One of a product type's three one-off documents rendered for a caller
// that names the pharmacy, the type and the document as texts: the
// product-type routes and the server's network printing share it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/products/documents.h"
#include "internal/domain/products/product_type.h"
#include "internal/domain/products/service.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::products {

// What a document is rendered from; either may be absent.
struct DocumentSources {
  // Not owned: the runtime that builds the sources keeps the service.
  const TypeService* types = nullptr;
  std::shared_ptr<const DocumentRenderer> documents;
};

// The kind a document name stands for ("plausibility", "manufacture",
// "inspection", exactly); nothing otherwise.
std::optional<DocumentKind> ParseProductTypeDocument(std::string_view name);

// One rendered document.
struct RenderedProductTypeDocument {
  std::string name;
  std::string content_type;
  std::string bytes;
};

// Renders a document of a tenant's product type given as texts: the tenant
// validation's error, producttype.key_invalid, request.invalid_parameter for
// a kind without a document, internal.unavailable without service or
// renderer, then the service's and the renderer's faults.
errs::Result<RenderedProductTypeDocument> RenderLocalProduct(const DocumentSources& sources,
                                                             const ctx::Context& c,
                                                             std::string_view tenant,
                                                             std::string_view key,
                                                             DocumentKind kind);

}  // namespace kalvento::domain::products
