/*
 * Assembles the server's network print coordinator from a store and the supplied parts. The
 * print-log repository is wrapped as its receipts, and two closures answer its requests for
 * reprints and product-type documents. Those closures run later, on each lookup, and own what they
 * captured; their failures come back as results.
 */
#include "internal/services/network/networkprinting/server_coordinator.h"

#include <optional>
#include <string>
#include <utility>

#include "internal/domain/doctype/doctype.h"
#include "internal/domain/products/key.h"
#include "internal/repository/printing/repository.h"
#include "internal/services/network/networkprinting/records.h"

namespace kalvento::networkprinting {
namespace {

namespace pr = domain::printing;

struct ProductCall {
  domain::products::Key key;
  domain::products::DocumentKind kind;
};

// The member read strictly, its key in normal form and its document one of
// the three words exactly.
std::optional<ProductCall> ParseProductMember(const jsonx::Raw& product) {
  // The shape and length limits are checked first, so the two parsers below see only non-empty,
  // bounded strings. Each failure ends as nullopt, which ProductTypeHook reports as
  // kErrInvalidRequest.
  const std::optional<networkprinting::ProductMember> member =
      networkprinting::DecodeProduct(product);
  if (!member) return std::nullopt;
  auto key = domain::products::ParseKey(member->key);
  if (!key) return std::nullopt;
  auto kind = domain::products::ParseProductTypeDocument(member->document);
  if (!kind) return std::nullopt;
  return ProductCall{*std::move(key), *kind};
}

}  // namespace

// The log must not be null, since the closure dereferences it unchecked; the closure shares its
// ownership. A failed lookup is passed on unchanged.
networkprinting::ReprintFunc ReprintHook(std::shared_ptr<pr::Log> log) {
  return [log = std::move(log)](const ctx::Context& c, const tenant::ID& tenant,
                                std::string_view id) -> errs::Result<pr::Request> {
    KV_ASSIGN_OR_RETURN(const pr::Record record, log->Get(c, tenant, id));
    // Printer and station are not taken from the record and keep their defaults, while the label
    // date is the one the record gives.
    return pr::Request{.order = record.entry.order,
                       .doc = record.entry.doc,
                       .copies = record.entry.copies,
                       .item_index = record.entry.item_index,
                       .charges = record.entry.charges,
                       .label_produced_at = record.LabelDate()};
  };
}

networkprinting::ProductFunc ProductTypeHook(domain::products::DocumentSources deps) {
  return [deps = std::move(deps)](
             const ctx::Context& c, const tenant::ID& tenant,
             const jsonx::Raw& product) -> errs::Result<std::pair<pr::Request, pr::Document>> {
    const std::optional<ProductCall> call = ParseProductMember(product);
    if (!call) return errs::Fail(networkprinting::kErrInvalidRequest);
    KV_ASSIGN_OR_RETURN(domain::products::RenderedProductTypeDocument rendered,
                        domain::products::RenderLocalProduct(deps, c, tenant.String(),
                                                             call->key.String(), call->kind));
    // The document is already rendered, so the request names only its type and carries no order.
    return std::pair<pr::Request, pr::Document>{
        pr::Request{.doc = domain::doctype::kProductTypeDocument},
        pr::Document{.name = std::move(rendered.name),
                     .format = std::move(rendered.content_type),
                     .bytes = std::move(rendered.bytes)}};
  };
}

errs::Result<std::unique_ptr<networkprinting::Coordinator>> NewNetworkPrintCoordinator(
    std::shared_ptr<store::Store> st, CoordinatorParts parts) {
  // A missing service is an ordinary error the caller can handle, whereas a missing store throws.
  // With both missing, the error is returned and nothing is thrown.
  if (!parts.service) return errs::Fail(networkprinting::kErrUnavailable);
  if (!st) throw errs::Panic("printing: no store");
  auto receipts = std::make_shared<networkprinting::RepositoryReceipts>(
      std::make_shared<repository::printing::Repository>(*st));
  networkprinting::Options o;
  o.max_document_bytes = kMaxDocumentBytes;
  o.store = st.get();
  o.service = std::move(parts.service);
  o.receipts = std::move(receipts);
  o.actor = std::move(parts.actor);
  // Without a log the reprint hook stays unset, because ReprintHook would otherwise capture a null
  // pointer.
  if (parts.log) o.reprint = ReprintHook(std::move(parts.log));
  o.product = ProductTypeHook(std::move(parts.product_types));
  // A supplied clock takes precedence; the system's clock::Now is only the fallback.
  o.clock = parts.clock ? std::move(parts.clock) : clock::NowFunc(clock::Now);
  return networkprinting::Coordinator::New(std::move(o));
}

}  // namespace kalvento::networkprinting
