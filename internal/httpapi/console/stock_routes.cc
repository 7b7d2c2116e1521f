// The catalogue's product page of the pharmacy the server serves, the order
// locks its stations hold, and the forced release of one, for example when
// a workstation left an order claimed.

#include <string>
#include <utility>
#include <vector>

#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/console/record.h"
#include "internal/httpapi/inventory/inventory_routes.h"
#include "internal/httpapi/orders/order_routes.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/system_routes.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::console {

// The owner has to pass all three tests: not zero, not the platform, and valid by its own rules.
// The catalogue is not tested here; a null one is carried on together with the absence code.
errs::Result<ServerInventoryReader> NewServerInventoryReader(
    domain::inventory::CatalogueSource* catalogue, std::optional<apperr::Code> absence,
    const tenant::ID& owner) {
  if (owner.IsZero() || owner.IsPlatform() || !owner.Validate()) {
    return errs::Fail(apperr::New("authz.forbidden"));
  }
  return ServerInventoryReader{catalogue, absence, owner};
}

namespace {

// Counted in bytes after trimming, the limit itself included: 128 letters between two spaces pass,
// 129 letters do not. In UTF-8 an umlaut takes two bytes, so 64 of them fill it.
inline constexpr std::size_t kMaxOrderNumberBytes = 128;

// The number starts out empty, so a member that decoding leaves unset ends in the route's refusal
// of an empty order.
struct OrderLockReleaseRequest {
  std::string order_number;
  static const jsonx::Fields<OrderLockReleaseRequest>& JsonFields() {
    static const jsonx::Fields<OrderLockReleaseRequest> f{
        jsonx::Field<&OrderLockReleaseRequest::order_number>("orderNumber")};
    return f;
  }
};

struct OrderLockReleaseView {
  bool released = false;
  static const jsonx::Fields<OrderLockReleaseView>& JsonFields() {
    static const jsonx::Fields<OrderLockReleaseView> f{
        jsonx::Field<&OrderLockReleaseView::released>("released")};
    return f;
  }
};

// The reader is built anew for each request, so the owner and the catalogue are those the source
// names at that moment. NoteAdministrator runs after the reader was obtained; a failed lookup is
// answered without it.
void InventoryProductsRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!Admit(record, w, r, /*background=*/false)) return;
  if (!QueryWithin(w, r, {"page", "size"})) return;
  if (!Wired(w, record.sources.inventory)) return;
  errs::Result<ServerInventoryReader> reader = record.sources.inventory->ProductsReader(r.context);
  if (!reader) return response::Error(w, reader.error());
  NoteAdministrator(w);
  // Just the catalogue and its absence code are filled in; every other member keeps its default.
  inventory::InventoryDeps deps;
  deps.catalogue = reader->catalogue;
  deps.absence = reader->absence;
  inventory::ServeProducts(deps, w, r, reader->owner);
}

// Shared by the list and the release. After false the route must write nothing more, since the
// failed check has the answer.
bool OrderLocksAccess(const Record& record, httpx::ResponseWriter& w, const httpx::Request& r) {
  if (!Admit(record, w, r, /*background=*/false)) return false;
  if (!RefuseQuery(w, r)) return false;
  if (!Wired(w, record.sources.order_locks)) return false;
  NoteAdministrator(w);
  return true;
}

void OrderLockListRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!OrderLocksAccess(record, w, r)) return;
  errs::Result<std::vector<domain::stations::Lock>> locks =
      record.sources.order_locks->List(r.context);
  if (!locks) return response::Error(w, locks.error());
  orders::WriteOrderLockList(w, *locks);
}

void OrderLockReleaseRoute(const Record& record, httpx::ResponseWriter& w, httpx::Request& r) {
  if (!OrderLocksAccess(record, w, r)) return;
  OrderLockReleaseRequest body;
  if (!response::DecodeJSON(w, r, body)) return;
  // A view into body.order_number, so body must stay alive and unchanged until Release has
  // returned. The trimmed text is also what gets released: " 4711 " asks for the lock of "4711".
  const std::string_view order = textfold::TrimSpace(body.order_number);
  if (order.empty() || order.size() > kMaxOrderNumberBytes) {
    return response::Error(w, apperr::Invalid("request.invalid_parameter")
                                  .WithParams(apperr::ParameterParam("orderNumber")));
  }
  errs::Result<bool> released = record.sources.order_locks->Release(r.context, order);
  if (!released) return response::Error(w, stations::StationFault(released.error()));
  // A release that finds nothing to do is no error here: false from the source still gives 200,
  // with {"released":false}.
  response::JSON(w, 200, OrderLockReleaseView{*released});
}

}  // namespace

void RegisterStockRoutes(chain::APIMux& mux, const RecordPtr& record) {
  mux.Handle("GET /api/v1/server-management/inventory/products",
             Route(record, InventoryProductsRoute));
  mux.Handle("GET /api/v1/server-management/order-locks", Route(record, OrderLockListRoute));
  mux.Handle("POST /api/v1/server-management/order-locks/release",
             Route(record, OrderLockReleaseRoute));
}

}  // namespace kalvento::httpapi::console
