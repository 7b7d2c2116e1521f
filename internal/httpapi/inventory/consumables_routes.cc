#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/consumables/error.h"
#include "internal/domain/consumables/number.h"
#include "internal/httpapi/chain/route_faults.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/inventory/inventory_routes.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::httpapi::inventory {
namespace {

namespace cs = domain::consumables;

// ---- bodies --------------------------------------------------------------

// The numbers travel to the service as the client wrote them: the service
// decides how a number, a numeric text or anything else reads.
struct ConsumableRequest {
  std::string name;
  jsonx::Raw price_per_unit;
  jsonx::Raw per_order;
  std::optional<cs::Supplier> supplier;
  std::string notes;

  static const jsonx::Fields<ConsumableRequest>& JsonFields() {
    static const jsonx::Fields<ConsumableRequest> fields{
        jsonx::Field<&ConsumableRequest::name>("name"),
        jsonx::Field<&ConsumableRequest::price_per_unit>("pricePerUnit"),
        jsonx::Field<&ConsumableRequest::per_order>("perOrder"),
        jsonx::Field<&ConsumableRequest::supplier>("supplier"),
        jsonx::Field<&ConsumableRequest::notes>("notes"),
    };
    return fields;
  }
};

// Absent and null members leave the item as it is, except the price: a null
// price is handed over and removes it.
struct ConsumablePatch {
  std::optional<std::string> name;
  jsonx::Raw price_per_unit;
  jsonx::Raw per_order;
  std::optional<cs::Supplier> supplier;
  std::optional<std::string> notes;

  static const jsonx::Fields<ConsumablePatch>& JsonFields() {
    static const jsonx::Fields<ConsumablePatch> fields{
        jsonx::Field<&ConsumablePatch::name>("name"),
        jsonx::Field<&ConsumablePatch::price_per_unit>("pricePerUnit"),
        jsonx::Field<&ConsumablePatch::per_order>("perOrder"),
        jsonx::Field<&ConsumablePatch::supplier>("supplier"),
        jsonx::Field<&ConsumablePatch::notes>("notes"),
    };
    return fields;
  }
};

// ---- views ---------------------------------------------------------------

struct ConsumableView {
  std::string id;
  std::string name;
  cs::Supplier supplier;
  std::optional<double> price_per_unit;
  double per_order = 1;
  std::optional<double> cost_per_customer;
  std::string notes;

  static const jsonx::Fields<ConsumableView>& JsonFields() {
    static const jsonx::Fields<ConsumableView> fields{
        jsonx::Field<&ConsumableView::id>("id"),
        jsonx::Field<&ConsumableView::name>("name"),
        jsonx::Field<&ConsumableView::supplier>("supplier"),
        jsonx::Field<&ConsumableView::price_per_unit>("pricePerUnit"),
        jsonx::Field<&ConsumableView::per_order>("perOrder"),
        jsonx::Field<&ConsumableView::cost_per_customer>("costPerCustomer"),
        jsonx::Field<&ConsumableView::notes>("notes"),
    };
    return fields;
  }
};

struct ConsumableListView {
  std::vector<ConsumableView> items;
  cs::Summary summary;

  static const jsonx::Fields<ConsumableListView>& JsonFields() {
    static const jsonx::Fields<ConsumableListView> fields{
        jsonx::Field<&ConsumableListView::items>("items"),
        jsonx::Field<&ConsumableListView::summary>("summary"),
    };
    return fields;
  }
};

// A price and a count that are each finite can still multiply (or sum) past
// every number JSON can carry; such a figure is refused rather than written.
errs::Error CostOutOfRange() { return apperr::Invalid("validation.out_of_range"); }

errs::Result<ConsumableView> ViewOf(cs::Consumable item) {
  const cs::Cost cost = cs::CostPerCustomer(item);
  if (cost.ok && !std::isfinite(cost.value)) return errs::Fail(CostOutOfRange());
  return ConsumableView{
      .id = std::move(item.id),
      .name = std::move(item.name),
      .supplier = std::move(item.supplier),
      .price_per_unit = item.price_per_unit,
      .per_order = item.per_order,
      .cost_per_customer = cost.ok ? std::optional<double>(cost.value) : std::nullopt,
      .notes = std::move(item.notes),
  };
}

void AnswerItem(httpx::ResponseWriter& w, int status, errs::Result<cs::Consumable> item) {
  if (!item) {
    response::Error(w, ConsumablesFault(item.error()));
    return;
  }
  errs::Result<ConsumableView> view = ViewOf(std::move(*item));
  if (!view) {
    response::Error(w, view.error());
    return;
  }
  response::JSON(w, status, *view);
}

// The service and the caller's pharmacy, or nothing once answered.
std::optional<tenant::ID> Begin(const ConsumablesDeps& d, httpx::ResponseWriter& w,
                                const httpx::Request& r) {
  if (!d.service) {
    response::Error(w, chain::Unavailable());
    return std::nullopt;
  }
  return chain::SettingsTenant(w, r);
}

void HandleList(const ConsumablesDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<tenant::ID> tenant = Begin(d, w, r);
  if (!tenant) return;
  errs::Result<std::vector<cs::Consumable>> items = d.service->All(r.context, *tenant);
  if (!items) {
    response::Error(w, ConsumablesFault(items.error()));
    return;
  }
  errs::Result<cs::Summary> summary = d.service->Summary(r.context, *tenant);
  if (!summary) {
    response::Error(w, ConsumablesFault(summary.error()));
    return;
  }
  if (!std::isfinite(summary->cost_per_customer)) {
    response::Error(w, CostOutOfRange());
    return;
  }
  ConsumableListView view{.items = {}, .summary = *summary};
  view.items.reserve(items->size());
  for (cs::Consumable& item : *items) {
    errs::Result<ConsumableView> one = ViewOf(std::move(item));
    if (!one) {
      response::Error(w, one.error());
      return;
    }
    view.items.push_back(std::move(*one));
  }
  response::JSON(w, 200, view);
}

void HandleCreate(const ConsumablesDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<tenant::ID> tenant = Begin(d, w, r);
  if (!tenant) return;
  ConsumableRequest in;
  if (!response::DecodeJSON(w, r, in)) return;
  const cs::Input input{
      .name = std::move(in.name),
      .price_per_unit = std::move(in.price_per_unit.text),
      .per_order = std::move(in.per_order.text),
      .supplier = in.supplier.value_or(cs::Supplier{}),
      .notes = std::move(in.notes),
  };
  AnswerItem(w, 201, d.service->Create(r.context, *tenant, input));
}

void HandleUpdate(const ConsumablesDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<tenant::ID> tenant = Begin(d, w, r);
  if (!tenant) return;
  ConsumablePatch in;
  if (!response::DecodeJSON(w, r, in)) return;
  const cs::Patch patch{
      .name = std::move(in.name),
      .price_per_unit = std::move(in.price_per_unit.text),
      .per_order = std::move(in.per_order.text),
      .supplier = std::move(in.supplier),
      .notes = std::move(in.notes),
  };
  AnswerItem(w, 200, d.service->Update(r.context, *tenant, r.PathValue("id"), patch));
}

void HandleRemove(const ConsumablesDeps& d, httpx::ResponseWriter& w, httpx::Request& r) {
  const std::optional<tenant::ID> tenant = Begin(d, w, r);
  if (!tenant) return;
  if (errs::Result<void> removed = d.service->Remove(r.context, *tenant, r.PathValue("id"));
      !removed) {
    response::Error(w, ConsumablesFault(removed.error()));
    return;
  }
  w.WriteHeader(204);
}

}  // namespace

errs::Error ConsumablesFault(const errs::Error& err) {
  if (const std::shared_ptr<const cs::Error> own = errs::As<cs::Error>(err)) {
    apperr::Error fault = apperr::New(own->code());
    if (!own->field().IsZero()) {
      fault = fault.WithParams(apperr::WithField(own->field(), std::nullopt));
    }
    return fault.Wrap(err);
  }
  if (apperr::From(err)) return err;
  return apperr::Internal(err);
}

void RegisterConsumables(chain::APIMux& mux, const ConsumablesDeps& deps) {
  using Handler = void (*)(const ConsumablesDeps&, httpx::ResponseWriter&, httpx::Request&);
  const std::pair<const char*, Handler> routes[] = {
      {"GET /api/v1/consumables", HandleList},
      {"POST /api/v1/consumables", HandleCreate},
      {"PATCH /api/v1/consumables/{id}", HandleUpdate},
      {"DELETE /api/v1/consumables/{id}", HandleRemove},
  };
  for (const auto& [pattern, handle] : routes) {
    mux.Handle(pattern,
               [deps, handle](httpx::ResponseWriter& w, httpx::Request& r) { handle(deps, w, r); });
  }
}

}  // namespace kalvento::httpapi::inventory
