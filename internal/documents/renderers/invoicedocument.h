#pragma once

// Documents of an order that the shop platform draws: fetched as finished
// PDF files, checked to be PDF, and named after the order. The invoice is
// the first of them.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/documents/renderers/filedprotocol.h"
#include "internal/domain/doctype/doctype.h"

namespace kalvento::documents::renderers {

// Fetches one document of an order (the order number already checked).
using OrderDocumentFetch = std::function<errs::Result<std::string>(
    const ctx::Context&, const tenant::ID&, std::string_view)>;

// The number is checked by the orders' rule (print fault validation.required
// for the type, the fetch not called); "orders: not found" from the fetch is
// the print fault internal.not_implemented for the type, other failures come
// back unchanged; bytes that are no PDF are document.invalid_pdf with the
// check's error as cause. The bytes come back as fetched, named
// "<prefix>-<order>".
errs::Result<OrderDocument> FetchedOrderDocument(const ctx::Context& c, const tenant::ID& tenant,
                                                 std::string_view order, domain::doctype::Type type,
                                                 std::string_view prefix,
                                                 const OrderDocumentFetch& fetch);

class InvoiceDocuments {
 public:
  // The invoice "rechnung-<order>" through FetchedOrderDocument.
  errs::Result<OrderDocument> Document(const ctx::Context& c, const tenant::ID& tenant,
                                       std::string_view order) const;

 private:
  friend std::optional<InvoiceDocuments> InvoiceDocumentsOf(OrderDocumentFetch invoice);
  OrderDocumentFetch source_;
};

// No source without an invoice fetch.
std::optional<InvoiceDocuments> InvoiceDocumentsOf(OrderDocumentFetch invoice);

}  // namespace kalvento::documents::renderers
