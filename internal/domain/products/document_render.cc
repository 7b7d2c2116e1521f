#include "internal/domain/products/document_render.h"

#include <utility>

#include "internal/domain/products/faults.h"
#include "internal/domain/products/key.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/tenant/tenant.h"

namespace kalvento::domain::products {

namespace pd = ::kalvento::domain::products;

std::optional<pd::DocumentKind> ParseProductTypeDocument(std::string_view name) {
  for (const pd::DocumentKind kind : pd::kDocumentKinds) {
    if (name == pd::String(kind)) return kind;
  }
  return std::nullopt;
}

errs::Result<RenderedProductTypeDocument> RenderLocalProduct(const DocumentSources& deps,
                                                             const ctx::Context& c,
                                                             std::string_view tenant_text,
                                                             std::string_view key_text,
                                                             pd::DocumentKind kind) {
  KV_ASSIGN_OR_RETURN(const tenant::ID tenant, tenant::ParseScope(tenant_text));
  if (tenant.IsPlatform()) return errs::Fail(apperr::New("tenant.unknown"));
  errs::Result<pd::Key> key = pd::ParseKey(key_text);
  if (!key) return errs::Fail(ProductTypeFault(key.error()));
  if (!ParseProductTypeDocument(pd::String(kind))) {
    return errs::Fail(apperr::Invalid("request.invalid_parameter"));
  }
  if (!deps.types || !deps.documents) return errs::Fail(apperr::New("internal.unavailable"));
  errs::Result<pd::ProductType> pt = deps.types->Get(c, tenant, *key);
  if (!pt) return errs::Fail(ProductTypeFault(pt.error()));
  errs::Result<pd::Document> document = deps.documents->Render(c, tenant, *pt, kind);
  if (!document) return errs::Fail(ProductTypeDocumentFault(document.error()));
  return RenderedProductTypeDocument{.name = std::move(document->name),
                                     .content_type = "application/pdf",
                                     .bytes = std::move(document->bytes)};
}

}  // namespace kalvento::domain::products
