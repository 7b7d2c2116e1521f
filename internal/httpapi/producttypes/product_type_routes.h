#pragma once

// The product-type family: the documented recipes a pharmacy produces in
// advance, listed, read, created, removed, released with the pharmacist's
// password, their archived revisions, and their three one-off documents as
// PDF or sent to the workstation's printer. The rules (keys, document
// numbers, archiving, release) are the product-type service's; these routes
// turn requests into calls on it and its failures into faults.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/doctype/doctype.h"
#include "internal/domain/products/document_render.h"
#include "internal/domain/products/document_sender.h"
#include "internal/domain/products/documents.h"
#include "internal/domain/products/error.h"
#include "internal/domain/products/faults.h"
#include "internal/domain/products/service.h"
#include "internal/httpapi/printing/print_routes.h"
#include "internal/httpapi/releases/release_authority.h"
#include "internal/integrations/release/approver.h"
#include "internal/kernel/auth/signer.h"
#include "internal/kernel/auth/throttle.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::chain {
class APIMux;
}  // namespace kalvento::httpapi::chain

namespace kalvento::httpapi::producttypes {

// Any member may be absent: without the service every route answers
// internal.unavailable; the release needs the approver and the throttle,
// the documents the renderer, a print the sender.
struct ProductTypeDeps {
  const domain::products::TypeService* types = nullptr;
  // Confirms the releasing pharmacist by password and names them.
  std::shared_ptr<const domain::approvals::PasswordConfirmation> approvals;
  // The approvals throttle (kind password) shared with the other releases.
  std::optional<kalvento::auth::Throttle> throttle;
  std::shared_ptr<const domain::products::DocumentRenderer> documents;
  std::shared_ptr<domain::products::DocumentSender> printer;
  // The system clock when absent.
  clock::NowFunc now;
  // The qualified release in two steps: the identifier names the approver
  // from the account the session signed in with.
  std::shared_ptr<const integrations::release::Identifier> identify;
  releases::QESSigning qes;
};

void RegisterProductTypes(chain::APIMux& mux, const ProductTypeDeps& deps);

// The family's faults, the document names and the rendered documents are
// the product types' own, shared with the server's network printing.
using domain::products::ParseProductTypeDocument;
using domain::products::ProductTypeDocumentFault;
using domain::products::ProductTypeFault;
using domain::products::ProductTypeReleasedFault;
using domain::products::RenderedProductTypeDocument;

// Renders a document over the routes' type service and renderer (see
// domain::products::RenderLocalProduct).
errs::Result<RenderedProductTypeDocument> RenderLocalProduct(const ProductTypeDeps& deps,
                                                             const ctx::Context& c,
                                                             std::string_view tenant,
                                                             std::string_view key,
                                                             domain::products::DocumentKind kind);

// ---- the family's frame, shared by its route files and the workstation's
// local print handler -------------------------------------------------------

// The service, or false once internal.unavailable was answered.
bool ProductTypeServiceOf(httpx::ResponseWriter& w, const ProductTypeDeps& deps);

// The caller's pharmacy, filling in the session; nothing once answered:
// no session auth.required, any session that is not a pharmacy's own
// authz.platform_admin_has_no_tenant_data.
std::optional<tenant::ID> ProductTypeCaller(httpx::ResponseWriter& w, const httpx::Request& r,
                                            kalvento::auth::Session& session);

// The path value "key" in its normal form; producttype.key_invalid otherwise.
errs::Result<domain::products::Key> ProductTypeKeyOf(const httpx::Request& r);

struct ProductTypeCall {
  tenant::ID tenant;
  kalvento::auth::Session session;
  domain::products::Key key;  // only when asked for
};

// The frame every route runs first: the service, the caller, and the key
// when with_key; nothing once answered.
std::optional<ProductTypeCall> BeginProductTypeCall(const ProductTypeDeps& deps,
                                                    httpx::ResponseWriter& w,
                                                    const httpx::Request& r, bool with_key);

clock::Instant ProductTypeNow(const ProductTypeDeps& deps);

// GET and POST of one document: the PDF, or with ?print=1 on POST a print
// at the request's station.
void HandleProductTypeDocument(const ProductTypeDeps& deps, httpx::ResponseWriter& w,
                               httpx::Request& r);

}  // namespace kalvento::httpapi::producttypes
