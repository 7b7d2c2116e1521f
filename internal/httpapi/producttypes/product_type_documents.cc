// The three one-off documents of a product type: downloaded as PDF, or
// printed at the workstation that asks.

#include <utility>

#include "internal/domain/stations/station_id.h"
#include "internal/httpapi/chain/route_faults.h"
#include "internal/httpapi/printing/print_routes.h"
#include "internal/httpapi/producttypes/product_type_routes.h"
#include "internal/httpapi/response/allow.h"
#include "internal/httpapi/response/document.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::httpapi::producttypes {
namespace {

namespace pd = domain::products;

// The document type of a product type's one-off document.
constexpr domain::doctype::Type kProductTypeDocumentType = domain::doctype::kProductTypeDocument;

// The print branch: the station, the print service's Send, the job view.
// Answers everything itself.
void PrintProductTypeDocument(const ProductTypeDeps& d, httpx::ResponseWriter& w,
                              const httpx::Request& r, const tenant::ID& tenant,
                              RenderedProductTypeDocument document,
                              const printing::PrintIntent& intent) {
  // The document arrives here already rendered, so a missing printer is noticed only after that
  // work and answers 503. Downloads leave this function out and do not depend on the printer.
  if (!d.printer) {
    response::Error(w, chain::Unavailable());
    return;
  }
  // PrintStationOf answers a missing or malformed station itself, for example 400
  // request.missing_parameter, so the return below must not write a second answer.
  const std::optional<domain::stations::StationID> station = printing::PrintStationOf(w, r);
  if (!station) return;
  const domain::products::PrintRequest request{.doc = kProductTypeDocumentType,
                                               .station = station->String()};
  // The document was taken by value, so its name and bytes can be moved out; nothing below may
  // read them again.
  const domain::products::PrintDocument print_document{.name = std::move(document.name),
                                                       .format = "application/pdf",
                                                       .bytes = std::move(document.bytes)};
  errs::Result<domain::products::PrintOutcome> outcome = d.printer->Send(
      r.context, tenant, request, print_document, printing::PrintServiceIntent(intent));
  if (!outcome) {
    response::Error(w, printing::PrintFault(outcome.error()));
    return;
  }
  // order_number stays empty because this document belongs to no order; the field still appears in
  // the answer as "orderNumber":"".
  response::JSON(w, 200,
                 printing::PrintJobView{.doctype = std::string(kProductTypeDocumentType.String()),
                                        .order_number = {},
                                        .printer = outcome->printer,
                                        .copies = outcome->copies,
                                        .printed = outcome->printed,
                                        .pending = outcome->pending,
                                        .deduplicated = outcome->deduplicated,
                                        .simulated = outcome->simulated});
}

// ---- end of the print seam --------------------------------------------------

const std::vector<std::string>& DocumentMethods() {
  // Static, so the reference handed out stays valid. The same list serves the Allow check and the
  // 405 for a print asked with GET. HEAD is not listed, yet it is answered, and the Allow header
  // reads "GET, HEAD, POST".
  static const std::vector<std::string> methods{"GET", "POST"};
  return methods;
}

}  // namespace

// Needs neither request nor session, only text. An empty tenant, an unknown kind or a key such as
// "Bedrocan", which is not in normal form, comes back as an error.
errs::Result<RenderedProductTypeDocument> RenderLocalProduct(const ProductTypeDeps& deps,
                                                             const ctx::Context& c,
                                                             std::string_view tenant,
                                                             std::string_view key,
                                                             pd::DocumentKind kind) {
  return pd::RenderLocalProduct({.types = deps.types, .documents = deps.documents}, c, tenant, key,
                                kind);
}

// Checks run from method, service and caller through print intent, renderer and key to the
// document name, and rendering starts only when all have passed. Each failed check has already
// answered, so its branch just returns.
void HandleProductTypeDocument(const ProductTypeDeps& deps, httpx::ResponseWriter& w,
                               httpx::Request& r) {
  if (!response::Allow(w, r, DocumentMethods())) return;
  if (!ProductTypeServiceOf(w, deps)) return;
  kalvento::auth::Session session;
  const std::optional<tenant::ID> tenant = ProductTypeCaller(w, r, session);
  if (!tenant) return;
  // GET with ?print=1 is both safe and a print request and gets 405 below; POST with ?print=1 goes
  // to the printer; an empty ?print= downloads with either method.
  const printing::PrintIntent intent =
      printing::PrintIntentOf(r, printing::PrintQueryFlag(r.url.Query(), "print"));
  // A print changes the world: a safe method may only download.
  if (intent.print_requested && intent.safe) {
    response::MethodNotAllowed(w, DocumentMethods());
    return;
  }
  if (!deps.documents) {
    response::Error(w, chain::Unavailable());
    return;
  }
  errs::Result<pd::Key> key = ProductTypeKeyOf(r);
  if (!key) {
    response::Error(w, key.error());
    return;
  }
  // Names are matched exactly: "manufacture" is accepted, while "Plausibility" with a capital
  // gives 400 naming the parameter "document".
  const std::optional<pd::DocumentKind> kind = ParseProductTypeDocument(r.PathValue("document"));
  if (!kind) {
    response::Error(w, apperr::Invalid("request.invalid_parameter")
                           .WithParams(apperr::ParameterParam("document")));
    return;
  }
  errs::Result<RenderedProductTypeDocument> document =
      RenderLocalProduct(deps, r.context, tenant->String(), key->String(), *kind);
  if (!document) {
    response::Error(w, ProductTypeDocumentFault(document.error()));
    return;
  }
  if (!intent.print_requested) {
    // Sets the headers, the file name among them, so it must come before WriteHeader sends them.
    response::PDF(w, document->name);
    w.WriteHeader(200);
    // The status has gone out by now, so a failed write can no longer become an error answer.
    errs::Discard(w.Write(document->bytes));
    return;
  }
  PrintProductTypeDocument(deps, w, r, *tenant, std::move(*document), intent);
}

}  // namespace kalvento::httpapi::producttypes
