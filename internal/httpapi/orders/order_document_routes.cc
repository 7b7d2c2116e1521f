// The documents the shop platform keeps for an order (invoice, order
// confirmation, prescription) and prescriptions by their document key,
// fetched afresh on every request, checked to be a PDF and shown inline.

#include <functional>
#include <string>
#include <utility>

#include "internal/documents/clock.h"
#include "internal/domain/orders/order_number.h"
#include "internal/domain/orders/source.h"
#include "internal/domain/prescriptions/request_error.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/orders/order_routes.h"
#include "internal/httpapi/response/document.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::orders {
namespace {

namespace ord = domain::orders;

using Fetch = std::function<errs::Result<std::string>()>;
using Operation = errs::Result<std::string> (ord::DocumentSource::*)(const ctx::Context&,
                                                                     const tenant::ID&,
                                                                     std::string_view);

void MissingParameter(httpx::ResponseWriter& w, std::string_view name) {
  response::Error(
      w, apperr::Invalid("request.missing_parameter").WithParams(apperr::ParameterParam(name)));
}

// The tenant of a document route with a document source, or none when
// answered.
std::optional<tenant::ID> DocumentPreflight(httpx::ResponseWriter& w, const httpx::Request& r,
                                            const OrdersDeps& deps) {
  std::optional<tenant::ID> tenant = chain::OrderTenant(w, r);
  if (!tenant) return std::nullopt;
  if (!deps.documents) {
    response::Error(w, apperr::New("document.endpoint_missing"));
    return std::nullopt;
  }
  return tenant;
}

struct DocumentRequest {
  tenant::ID tenant;
  ord::OrderNumber number;
};

std::optional<DocumentRequest> OrderDocumentRequest(httpx::ResponseWriter& w,
                                                    const httpx::Request& r,
                                                    const OrdersDeps& deps) {
  std::optional<tenant::ID> tenant = DocumentPreflight(w, r, deps);
  if (!tenant) return std::nullopt;
  const std::string raw = QueryValue(r, "orderNumber");
  const std::string_view text = textfold::TrimSpace(raw);
  if (text.empty()) {
    MissingParameter(w, "orderNumber");
    return std::nullopt;
  }
  errs::Result<ord::OrderNumber> number = ord::ParseOrderNumber(text);
  if (!number) {
    response::Error(w, OrderFault(number.error()));
    return std::nullopt;
  }
  return DocumentRequest{.tenant = std::move(*tenant), .number = std::move(*number)};
}

// The document is held whole and checked before a byte goes out.
void ServeFetchedDocument(httpx::ResponseWriter& w, std::string_view name, const Fetch& fetch) {
  errs::Result<std::string> bytes = fetch();
  if (!bytes) return response::Error(w, OrderFault(bytes.error()));
  if (errs::Result<void> checked = documents::CheckIncomingPDF(*bytes); !checked) {
    return response::Error(w, apperr::New("document.invalid_pdf").Wrap(checked.error()));
  }
  response::PDF(w, name);
  w.WriteHeader(200);
  errs::Discard(w.Write(*bytes));
}

// The invoice and the order confirmation: only of orders the order source
// knows, so a mistyped number never reaches the platform's documents.
httpx::Handler HandleAuthoritativeOrderDocument(OrdersDeps deps, std::string prefix,
                                                Operation operation) {
  return [deps = std::move(deps), prefix = std::move(prefix), operation](httpx::ResponseWriter& w,
                                                                         httpx::Request& r) {
    std::optional<DocumentRequest> call = OrderDocumentRequest(w, r, deps);
    if (!call) return;
    if (!deps.source) return response::Error(w, apperr::New("internal.unavailable"));
    if (errs::Result<ord::Order> order = deps.source->Order(r.context, call->tenant, call->number);
        !order) {
      if (errs::Is(order.error(), ord::kErrNotFound)) {
        return response::Error(w, apperr::New("order.not_found").Wrap(order.error()));
      }
      return response::Error(w, OrderFault(order.error()));
    }
    ServeFetchedDocument(w, prefix + call->number.String(), [&] {
      return (deps.documents.get()->*operation)(r.context, call->tenant, call->number.String());
    });
  };
}

httpx::Handler HandleOrderPrescription(OrdersDeps deps) {
  return [deps = std::move(deps)](httpx::ResponseWriter& w, httpx::Request& r) {
    std::optional<DocumentRequest> call = OrderDocumentRequest(w, r, deps);
    if (!call) return;
    ServeFetchedDocument(w, "rezept-" + call->number.String(), [&] {
      return deps.documents->Prescription(r.context, call->tenant, call->number.String());
    });
  };
}

httpx::Handler HandlePrescriptionDocument(OrdersDeps deps) {
  return [deps = std::move(deps)](httpx::ResponseWriter& w, httpx::Request& r) {
    std::optional<tenant::ID> tenant = DocumentPreflight(w, r, deps);
    if (!tenant) return;
    const std::string raw = QueryValue(r, "prescriptionId");
    const std::string key(textfold::TrimSpace(raw));
    if (key.empty()) return MissingParameter(w, "prescriptionId");
    if (auto valid = domain::prescriptions::NormalizePrescriptionIDs({key}); !valid) {
      return response::Error(w, apperr::Invalid("request.invalid_parameter")
                                    .WithParams(apperr::ParameterParam("prescriptionId"))
                                    .Wrap(valid.error()));
    }
    ServeFetchedDocument(w, "rezept-" + key, [&] {
      return deps.documents->PrescriptionDocument(r.context, *tenant, key);
    });
  };
}

}  // namespace

void RegisterOrderDocuments(chain::APIMux& mux, const OrdersDeps& deps) {
  mux.Handle("GET /api/v1/orders/invoice",
             HandleAuthoritativeOrderDocument(deps, "rechnung-", &ord::DocumentSource::Invoice));
  mux.Handle("GET /api/v1/orders/order-confirmation",
             HandleAuthoritativeOrderDocument(deps, "bestellbestaetigung-",
                                              &ord::DocumentSource::OrderConfirmation));
  mux.Handle("GET /api/v1/orders/prescription", HandleOrderPrescription(deps));
  mux.Handle("GET /api/v1/prescriptions/document", HandlePrescriptionDocument(deps));
}

}  // namespace kalvento::httpapi::orders
