#pragma once

// The three one-off documents of a product type (plausibility check,
// production instruction, inspection instruction) over the pharmacy's
// letterhead and protocol wording, for the product-type routes. A released
// type is printed only while its release verifies; wording that cannot be
// read is replaced by the built-in wording, so a document is never refused
// for lack of it.

#include <memory>
#include <optional>
#include <string>

#include "internal/documents/extract/extract.h"
#include "internal/documents/producttype/producttype.h"
#include "internal/documents/renderers/filedprotocol.h"
#include "internal/domain/products/documents.h"
#include "internal/domain/products/product_type.h"
#include "internal/domain/products/release.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/logx/logger.h"

namespace date {
class time_zone;
}

namespace kalvento::documents::printdocuments {

using documents::renderers::LetterheadFunc;
using documents::renderers::TemplatesFunc;

// A date as the documents print it, "07.03.2025" in the zone; the zero
// instant gives the empty text.
std::string ProductTypeDateOf(clock::Instant t, const date::time_zone* loc);

// The release block of the three documents; nothing without signature.
std::optional<documents::producttype::Approval> ProductTypeApprovalOf(
    const date::time_zone* loc, const domain::products::ProductType& pt);
// The release block of the extract production instruction; nothing without
// signature.
std::optional<documents::extract::Release> ExtractReleaseOf(
    const date::time_zone* loc, const domain::products::ProductType& pt);

class ProductTypeDocuments final : public domain::products::DocumentRenderer {
 public:
  // The name ("pruefanweisung", or with the type's number of that kind
  // "pruefanweisung-FA-250307-01") and the PDF. kErrUnknownOneTimeDocument
  // for a kind outside the three, kErrReleaseUnverifiable for a released
  // type whose release does not verify, kErrNoLetterhead for a letterhead
  // without name; letterhead read failures come back unchanged.
  errs::Result<domain::products::Document> Render(
      const ctx::Context& c, const tenant::ID& tenant, const domain::products::ProductType& pt,
      domain::products::DocumentKind kind) const override;

 private:
  friend std::unique_ptr<ProductTypeDocuments> ProductTypeDocumentsOf(
      LetterheadFunc letterhead, TemplatesFunc templates, domain::products::Verifiers verify,
      const date::time_zone* loc, logx::Logger log);

  LetterheadFunc letterhead_;
  TemplatesFunc templates_;  // may be empty: the built-in wording
  domain::products::Verifiers verify_;
  const date::time_zone* loc_ = nullptr;
  logx::Logger log_;
};

// Nothing without letterhead source or zone (logged at error level): the
// documents are dated in the pharmacy's zone only.
std::unique_ptr<ProductTypeDocuments> ProductTypeDocumentsOf(LetterheadFunc letterhead,
                                                             TemplatesFunc templates,
                                                             domain::products::Verifiers verify,
                                                             const date::time_zone* loc,
                                                             logx::Logger log = logx::Default());

}  // namespace kalvento::documents::printdocuments
