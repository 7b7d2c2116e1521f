// A run's documents, the coverage of shop orders by released runs and their
// booking, and the pickers of the create form.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/batchproduction/batch.h"
#include "internal/domain/batchproduction/fulfilment.h"
#include "internal/domain/inventory/stock.h"
#include "internal/httpapi/batch/batch_routes.h"
#include "internal/httpapi/batch/batch_shared.h"
#include "internal/httpapi/chain/route_faults.h"
#include "internal/httpapi/paging/paging.h"
#include "internal/httpapi/response/allow.h"
#include "internal/httpapi/response/document.h"
#include "internal/httpapi/response/instant.h"
#include "internal/httpapi/response/json.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::batch {

namespace {

namespace bp = domain::batchproduction;

// ---- documents -----------------------------------------------------------

}  // namespace

void HandleBatchDocument(const BatchProductionDeps& d, httpx::ResponseWriter& w,
                         httpx::Request& r) {
  if (!response::Allow(w, r, {"GET"})) return;
  if (!BatchReady(w, d)) return;
  const std::optional<tenant::ID> tenant = BatchScope(w, r);
  if (!tenant) return;
  if (!d.documents) {
    response::Error(w, chain::Unavailable());
    return;
  }
  const std::string document(r.PathValue("document"));
  if (document != "label" && document != "protocol" && document != "inspection") {
    response::Error(w, paging::InvalidParameter("document"));
    return;
  }
  const std::optional<bp::Batch> run = LoadRun(w, r, *tenant, d);
  if (!run) return;
  errs::Result<bp::BatchDocument> rendered =
      d.documents->Document(r.context, *tenant, *run, document);
  if (!rendered) {
    response::Error(w, BatchDocumentFault(rendered.error()));
    return;
  }
  response::PDF(w, rendered->name);
  w.WriteHeader(200);
  errs::Discard(w.Write(rendered->bytes));
}

namespace {

// ---- coverage and fulfilment ---------------------------------------------

struct BatchCoverageRequest {
  std::vector<std::string> order_numbers;

  static const jsonx::Fields<BatchCoverageRequest>& JsonFields() {
    static const jsonx::Fields<BatchCoverageRequest> fields{
        jsonx::Field<&BatchCoverageRequest::order_numbers>("orderNumbers"),
    };
    return fields;
  }
};

struct BatchFulfilmentRequest {
  std::string order_number;

  static const jsonx::Fields<BatchFulfilmentRequest>& JsonFields() {
    static const jsonx::Fields<BatchFulfilmentRequest> fields{
        jsonx::Field<&BatchFulfilmentRequest::order_number>("orderNumber"),
    };
    return fields;
  }
};

struct BatchCoverageMatchView {
  BatchMatchView match;
  std::int64_t line = 0;

  static const jsonx::Fields<BatchCoverageMatchView>& JsonFields() {
    using T = BatchCoverageMatchView;
    static const jsonx::Fields<T> fields{
        jsonx::Embed<&T::match>(),
        jsonx::Field<&T::line>("line"),
    };
    return fields;
  }
};

struct BatchCoverageOrderView {
  std::string order_number;
  bool covered = false;
  std::string customer;
  std::string code;
  std::vector<BatchCoverageMatchView> matches;

  static const jsonx::Fields<BatchCoverageOrderView>& JsonFields() {
    using T = BatchCoverageOrderView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::order_number>("orderNumber"),
        jsonx::Field<&T::covered>("covered"),
        jsonx::Field<&T::customer>("customer"),
        jsonx::Field<&T::code>("code", jsonx::kOmitEmpty),
        jsonx::Field<&T::matches>("matches"),
    };
    return fields;
  }
};

struct BatchCoverageView {
  std::vector<BatchCoverageOrderView> orders;

  static const jsonx::Fields<BatchCoverageView>& JsonFields() {
    static const jsonx::Fields<BatchCoverageView> fields{
        jsonx::Field<&BatchCoverageView::orders>("orders"),
    };
    return fields;
  }
};

struct BatchFulfilmentAllocationView {
  std::string batch_production_number;
  std::int64_t packages = 0;

  static const jsonx::Fields<BatchFulfilmentAllocationView>& JsonFields() {
    using T = BatchFulfilmentAllocationView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::batch_production_number>("batchProductionNumber"),
        jsonx::Field<&T::packages>("packages"),
    };
    return fields;
  }
};

struct BatchFulfilmentView {
  bool already_applied = false;
  std::optional<response::Instant> applied_at;
  std::vector<BatchFulfilmentAllocationView> allocations;

  static const jsonx::Fields<BatchFulfilmentView>& JsonFields() {
    using T = BatchFulfilmentView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::already_applied>("alreadyApplied"),
        jsonx::Field<&T::applied_at>("appliedAt", jsonx::kOmitEmpty),
        jsonx::Field<&T::allocations>("allocations"),
    };
    return fields;
  }
};

BatchCoverageView BatchCoverageViewOf(const std::vector<bp::CoverageOrder>& orders) {
  BatchCoverageView view;
  for (const bp::CoverageOrder& o : orders) {
    BatchCoverageOrderView row{.order_number = o.number,
                               .covered = o.covered,
                               .customer = o.customer.FullName(),
                               .code = o.code,
                               .matches = {}};
    for (const bp::Match& m : o.matches) {
      row.matches.push_back(
          BatchCoverageMatchView{.match = {.batch_production_number = m.nr.String(),
                                           .storage_location = m.storage_location,
                                           .name = m.name,
                                           .packages = m.packages,
                                           .remaining = m.remaining},
                                 .line = m.line});
    }
    view.orders.push_back(std::move(row));
  }
  return view;
}

}  // namespace

void HandleBatchCoverage(const BatchProductionDeps& d, httpx::ResponseWriter& w,
                         httpx::Request& r) {
  if (!response::Allow(w, r, {"POST"})) return;
  if (!d.fulfilment) {
    response::Error(w, chain::Unavailable());
    return;
  }
  const std::optional<tenant::ID> tenant = BatchScope(w, r);
  if (!tenant) return;
  BatchCoverageRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  errs::Result<std::vector<bp::CoverageOrder>> classified =
      d.fulfilment->Classify(r.context, *tenant, in.order_numbers);
  if (!classified) {
    response::Error(w, BatchFault(classified.error()));
    return;
  }
  response::JSON(w, 200, BatchCoverageViewOf(*classified));
}

void HandleBatchFulfilment(const BatchProductionDeps& d, httpx::ResponseWriter& w,
                           httpx::Request& r) {
  if (!response::Allow(w, r, {"POST"})) return;
  if (!d.fulfilment) {
    response::Error(w, chain::Unavailable());
    return;
  }
  const std::optional<tenant::ID> tenant = BatchScope(w, r);
  if (!tenant) return;
  BatchFulfilmentRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  errs::Result<bp::FulfilmentResult> done =
      d.fulfilment->Fulfil(r.context, *tenant, in.order_number);
  if (!done) {
    response::Error(w, BatchFault(done.error()));
    return;
  }
  BatchFulfilmentView view{
      .already_applied = done->already_applied, .applied_at = std::nullopt, .allocations = {}};
  if (done->applied_at != clock::Instant{}) view.applied_at = response::Instant(done->applied_at);
  for (const bp::Allocation& a : done->allocations) {
    view.allocations.push_back({.batch_production_number = a.nr.String(), .packages = a.packages});
  }
  response::JSON(w, 200, view);
}

namespace {

// ---- pickers -------------------------------------------------------------

struct BatchOperatorView {
  std::string id;
  std::string name;

  static const jsonx::Fields<BatchOperatorView>& JsonFields() {
    static const jsonx::Fields<BatchOperatorView> fields{
        jsonx::Field<&BatchOperatorView::id>("id"),
        jsonx::Field<&BatchOperatorView::name>("name"),
    };
    return fields;
  }
};

struct BatchOperatorsView {
  std::vector<BatchOperatorView> operators;

  static const jsonx::Fields<BatchOperatorsView>& JsonFields() {
    static const jsonx::Fields<BatchOperatorsView> fields{
        jsonx::Field<&BatchOperatorsView::operators>("operators"),
    };
    return fields;
  }
};

struct BatchProductPickerRow {
  std::string id;
  std::string name;
  std::string kind;
  std::string slug;
  std::string pzn;
  std::string thc;
  std::string cbd;
  // Left out when nobody knows the product's stock.
  std::optional<double> stock_grams;

  static const jsonx::Fields<BatchProductPickerRow>& JsonFields() {
    using T = BatchProductPickerRow;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::id>("id"),
        jsonx::Field<&T::name>("name"),
        jsonx::Field<&T::kind>("kind"),
        jsonx::Field<&T::slug>("slug", jsonx::kOmitEmpty),
        jsonx::Field<&T::pzn>("pzn", jsonx::kOmitEmpty),
        jsonx::Field<&T::thc>("thc", jsonx::kOmitEmpty),
        jsonx::Field<&T::cbd>("cbd", jsonx::kOmitEmpty),
        jsonx::Field<&T::stock_grams>("stockGrams", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

struct BatchProductPickerView {
  std::vector<BatchProductPickerRow> products;
  std::int64_t total = 0;
  bool truncated = false;

  static const jsonx::Fields<BatchProductPickerView>& JsonFields() {
    static const jsonx::Fields<BatchProductPickerView> fields{
        jsonx::Field<&BatchProductPickerView::products>("products"),
        jsonx::Field<&BatchProductPickerView::total>("total"),
        jsonx::Field<&BatchProductPickerView::truncated>("truncated"),
    };
    return fields;
  }
};

}  // namespace

void HandleBatchOperators(const BatchProductionDeps& d, httpx::ResponseWriter& w,
                          httpx::Request& r) {
  if (!response::Allow(w, r, {"GET"})) return;
  const std::optional<tenant::ID> tenant = BatchScope(w, r);
  if (!tenant) return;
  if (!d.operator_directory) {
    response::Error(w, chain::Unavailable());
    return;
  }
  errs::Result<std::vector<domain::settings::RosterEntry>> roster =
      d.operator_directory->Roster(r.context, *tenant);
  if (!roster) {
    response::Error(w, roster.error());
    return;
  }
  BatchOperatorsView view;
  for (const domain::settings::RosterEntry& e : *roster) {
    const std::string_view name = textfold::TrimSpace(e.name);
    if (!e.active || textfold::TrimSpace(e.id).empty() || name.empty()) continue;
    view.operators.push_back({.id = e.id, .name = std::string(name)});
  }
  std::sort(view.operators.begin(), view.operators.end(),
            [](const BatchOperatorView& a, const BatchOperatorView& b) {
              return a.name != b.name ? a.name < b.name : a.id < b.id;
            });
  response::JSON(w, 200, view);
}

void HandleBatchProducts(const BatchProductionDeps& d, httpx::ResponseWriter& w,
                         httpx::Request& r) {
  if (!response::Allow(w, r, {"GET"})) return;
  const std::optional<tenant::ID> tenant = BatchScope(w, r);
  if (!tenant) return;
  if (!d.catalogue) {
    response::Error(w, chain::Unavailable());
    return;
  }
  errs::Result<std::shared_ptr<const domain::inventory::Catalog>> catalogue =
      d.catalogue->Snapshot(r.context, *tenant);
  if (!catalogue) {
    response::Error(w, catalogue.error());
    return;
  }
  const std::vector<domain::inventory::CatalogProduct> products =
      *catalogue ? (*catalogue)->Products() : std::vector<domain::inventory::CatalogProduct>{};
  const domain::inventory::ProductionPick pick =
      domain::inventory::PickProductionProducts(products);
  BatchProductPickerView view{.products = {}, .total = pick.eligible, .truncated = pick.truncated};
  view.products.reserve(pick.products.size());
  for (const domain::inventory::CatalogProduct& p : pick.products) {
    const std::optional<domain::inventory::Grams> stock = domain::inventory::ProductionStock(p);
    view.products.push_back(BatchProductPickerRow{
        .id = p.id,
        .name = p.name,
        .kind = p.kind == domain::inventory::Kind::kExtract ? "extract" : "flower",
        .slug = p.slug,
        .pzn = p.pzn,
        .thc = p.thc,
        .cbd = p.cbd,
        .stock_grams =
            stock ? std::optional(static_cast<double>(stock->value()) / 1000.0) : std::nullopt,
    });
  }
  response::JSON(w, 200, view);
}

}  // namespace kalvento::httpapi::batch
