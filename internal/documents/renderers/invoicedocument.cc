/*
 * Fetches an order's finished PDF from a given function and passes it on under a file name,
 * instead of rendering it. FetchedOrderDocument does this for any document type, and
 * InvoiceDocuments ties it to the invoice type, the "rechnung" prefix and its stored function.
 */
#include "internal/documents/renderers/invoicedocument.h"

#include "internal/documents/clock.h"
#include "internal/domain/orders/order_number.h"
#include "internal/domain/orders/source.h"
#include "internal/domain/printing/error.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::documents::renderers {

errs::Result<OrderDocument> FetchedOrderDocument(const ctx::Context& c, const tenant::ID& tenant,
                                                 std::string_view order, domain::doctype::Type type,
                                                 std::string_view prefix,
                                                 const OrderDocumentFetch& fetch) {
  const auto number = domain::orders::ParseOrderNumber(order);
  if (!number) return errs::Fail(domain::printing::Refuse("validation.required", type));
  auto bytes = fetch(c, tenant, number->String());
  if (!bytes) {
    // The source does not hold this document: nothing to print, not a
    // missing order.
    if (errs::Is(bytes.error(), domain::orders::kErrNotFound)) {
      return errs::Fail(domain::printing::Refuse("internal.not_implemented", type));
    }
    return errs::Fail(bytes.error());
  }
  // The bytes were not produced here, so they must pass the PDF check before they are handed out.
  // The cause stays wrapped in the error.
  if (auto checked = documents::CheckIncomingPDF(*bytes); !checked) {
    return errs::Fail(apperr::New("document.invalid_pdf").Wrap(checked.error()));
  }
  // The parsed number forms the name, so A-1001 with the prefix "rechnung" gives
  // "rechnung-A-1001".
  return OrderDocument{std::string(prefix) + "-" + number->String(), "application/pdf",
                       std::move(*bytes)};
}

std::optional<InvoiceDocuments> InvoiceDocumentsOf(OrderDocumentFetch invoice) {
  // FetchedOrderDocument calls the function without testing it, so an empty one is turned away
  // here.
  if (!invoice) return std::nullopt;
  InvoiceDocuments d;
  d.source_ = std::move(invoice);
  return d;
}

errs::Result<OrderDocument> InvoiceDocuments::Document(const ctx::Context& c,
                                                       const tenant::ID& tenant,
                                                       std::string_view order) const {
  return FetchedOrderDocument(c, tenant, order, domain::doctype::kInvoice, "rechnung", source_);
}

}  // namespace kalvento::documents::renderers
