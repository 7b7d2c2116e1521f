#pragma once

// What the product-type routes need to hand out the three one-off documents
// of a product type: a renderer that draws one of them as a PDF, and the
// failures it reports that the routes answer apart from the others.

#include <string>

#include "internal/domain/products/product_type.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::products {

// A rendered one-off document: its name without extension and the PDF.
struct Document {
  std::string name;
  std::string bytes;
};

class DocumentRenderer {
 public:
  virtual ~DocumentRenderer() = default;
  // The failures below are returned as they are or wrapped; anything else
  // is a product-type fault or a store failure.
  virtual errs::Result<Document> Render(const ctx::Context& c, const tenant::ID& tenant,
                                        const ProductType& pt, DocumentKind kind) const = 0;
};

// The routes find these anywhere in a chain: the kind names no document,
// the pharmacy's letterhead has no name, or the product type claims a
// release whose signature does not verify. Their texts name the routes,
// which own their answers.
inline const errs::Error kErrUnknownOneTimeDocument =
    errs::New("httpapi: unknown one-time document");
inline const errs::Error kErrNoLetterhead = errs::New("httpapi: the pharmacy has no letterhead");
inline const errs::Error kErrReleaseUnverifiable =
    errs::New("httpapi: the claimed release does not verify");

}  // namespace kalvento::domain::products
