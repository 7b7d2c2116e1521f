#pragma once

// The JSON of the product-type routes (product_type_views.cc).

#include <optional>
#include <vector>

#include "internal/domain/products/product_type.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::producttypes {

// The view of one product type, of the list and of the archived revisions.
void WriteProductType(httpx::ResponseWriter& w, int status,
                      const domain::products::ProductType& pt);
void WriteProductTypes(httpx::ResponseWriter& w,
                       const std::vector<domain::products::ProductType>& types);
void WriteProductTypeRevisions(httpx::ResponseWriter& w,
                               const std::vector<domain::products::ProductType>& revisions);
// The create body, decoded strictly and checked; nothing once the refusal
// was answered (the decoder's, validation.failed with every field fault).
std::optional<domain::products::CreateInput> ReadProductTypeCreate(httpx::ResponseWriter& w,
                                                                   httpx::Request& r);

}  // namespace kalvento::httpapi::producttypes
