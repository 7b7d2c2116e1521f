// One order at a time: its details, the quick lookup by number or name,
// and the intake approval a pharmacist gives with a password or a drawn
// signature.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agentkit/httpresponse/encode.h"
#include "internal/domain/approvals/proof.h"
#include "internal/domain/orders/order_number.h"
#include "internal/domain/orders/source.h"
#include "internal/httpapi/chain/kept_answer.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/orders/order_routes.h"
#include "internal/httpapi/releases/release_authority.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ossl/secret_json.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/urlx/urlx.h"
#include "internal/services/orderanswers/order_details.h"

namespace kalvento::httpapi::orders {
namespace {

namespace ord = domain::orders;

struct ShipmentView {
  std::string tracking;
  std::string carrier;

  static const jsonx::Fields<ShipmentView>& JsonFields() {
    static const jsonx::Fields<ShipmentView> fields{
        jsonx::Field<&ShipmentView::tracking>("tracking"),
        jsonx::Field<&ShipmentView::carrier>("carrier"),
    };
    return fields;
  }
};

struct CustomerView {
  std::string first_name;
  std::string last_name;
  std::string email;
  std::string phone_number;
  std::string street;
  std::string street_add;
  std::string postal_code;
  std::string city;
  std::string country;

  static const jsonx::Fields<CustomerView>& JsonFields() {
    using T = CustomerView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::first_name>("firstName"),
        jsonx::Field<&T::last_name>("lastName"),
        jsonx::Field<&T::email>("email"),
        jsonx::Field<&T::phone_number>("phoneNumber"),
        jsonx::Field<&T::street>("street"),
        jsonx::Field<&T::street_add>("streetAdd"),
        jsonx::Field<&T::postal_code>("postalCode"),
        jsonx::Field<&T::city>("city"),
        jsonx::Field<&T::country>("country"),
    };
    return fields;
  }
};

struct AddressView {
  std::string name;
  std::string street;
  std::string street_add;
  std::string postal_code;
  std::string city;
  std::string country;
  std::string phone_number;
  std::string email;

  static const jsonx::Fields<AddressView>& JsonFields() {
    using T = AddressView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::name>("name"),
        jsonx::Field<&T::street>("street"),
        jsonx::Field<&T::street_add>("streetAdd"),
        jsonx::Field<&T::postal_code>("postalCode"),
        jsonx::Field<&T::city>("city"),
        jsonx::Field<&T::country>("country"),
        jsonx::Field<&T::phone_number>("phoneNumber"),
        jsonx::Field<&T::email>("email"),
    };
    return fields;
  }
};

struct ItemView {
  std::string name;
  std::string slug;
  std::string pzn;
  std::string type;
  std::optional<double> amount;
  std::optional<double> price_per_gram;

  static const jsonx::Fields<ItemView>& JsonFields() {
    using T = ItemView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::name>("name"),     jsonx::Field<&T::slug>("slug"),
        jsonx::Field<&T::pzn>("pzn"),       jsonx::Field<&T::type>("type"),
        jsonx::Field<&T::amount>("amount"), jsonx::Field<&T::price_per_gram>("pricePerGram"),
    };
    return fields;
  }
};

struct OrderDetailsView {
  std::vector<ShipmentView> shipments;
  bool shipments_known = false;
  std::string order_number;
  std::optional<response::Instant> created_at;
  std::string reservation_status;
  std::string payment_status;
  std::string payment_attribute;
  std::string prescription_status;
  bool prescription_available = false;
  std::string delivery_type;
  std::string carrier;
  std::string customer_message;
  std::string internal_notes;
  CustomerView customer;
  std::optional<AddressView> delivery_address;
  std::vector<ItemView> items;

  static const jsonx::Fields<OrderDetailsView>& JsonFields() {
    using T = OrderDetailsView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::shipments>("shipments"),
        jsonx::Field<&T::shipments_known>("shipmentsKnown"),
        jsonx::Field<&T::order_number>("orderNumber"),
        jsonx::Field<&T::created_at>("createdAt", jsonx::kOmitEmpty),
        jsonx::Field<&T::reservation_status>("reservationStatus"),
        jsonx::Field<&T::payment_status>("paymentStatus"),
        jsonx::Field<&T::payment_attribute>("paymentAttribute"),
        jsonx::Field<&T::prescription_status>("prescriptionStatus"),
        jsonx::Field<&T::prescription_available>("prescriptionAvailable"),
        jsonx::Field<&T::delivery_type>("deliveryType"),
        jsonx::Field<&T::carrier>("carrier"),
        jsonx::Field<&T::customer_message>("customerMessage", jsonx::kOmitEmpty),
        jsonx::Field<&T::internal_notes>("internalNotes", jsonx::kOmitEmpty),
        jsonx::Field<&T::customer>("customer"),
        jsonx::Field<&T::delivery_address>("deliveryAddress"),
        jsonx::Field<&T::items>("items"),
    };
    return fields;
  }
};

// The answer of the details, which it takes over.
OrderDetailsView OrderDetailsViewOf(ord::Details&& d) {
  OrderDetailsView v;
  v.shipments.reserve(d.shipments.size());
  for (ord::ShipmentDetails& s : d.shipments) {
    v.shipments.push_back({.tracking = std::move(s.tracking), .carrier = std::move(s.carrier)});
  }
  v.shipments_known = d.shipments_known;
  v.order_number = std::move(d.order_number);
  if (!clock::IsZero(d.created_at)) v.created_at = response::Instant(d.created_at);
  v.reservation_status = std::move(d.reservation_status);
  v.payment_status = std::move(d.payment_status);
  v.payment_attribute = std::move(d.payment_attribute);
  v.prescription_status = std::move(d.prescription_status);
  v.prescription_available = d.prescription_available;
  v.delivery_type = std::move(d.delivery_type);
  v.carrier = std::move(d.carrier);
  v.customer_message = std::move(d.customer_message);
  v.internal_notes = std::move(d.internal_notes);
  ord::CustomerDetails& c = d.customer;
  v.customer = CustomerView{.first_name = std::move(c.first_name),
                            .last_name = std::move(c.last_name),
                            .email = std::move(c.email),
                            .phone_number = std::move(c.phone_number),
                            .street = std::move(c.street),
                            .street_add = std::move(c.street_add),
                            .postal_code = std::move(c.postal_code),
                            .city = std::move(c.city),
                            .country = std::move(c.country)};
  ord::AddressDetails& a = d.delivery_address;
  if (!a.Empty()) {
    v.delivery_address = AddressView{.name = std::move(a.name),
                                     .street = std::move(a.street),
                                     .street_add = std::move(a.street_add),
                                     .postal_code = std::move(a.postal_code),
                                     .city = std::move(a.city),
                                     .country = std::move(a.country),
                                     .phone_number = std::move(a.phone_number),
                                     .email = std::move(a.email)};
  }
  v.items.reserve(d.items.size());
  for (ord::ItemDetails& item : d.items) {
    v.items.push_back(ItemView{.name = std::move(item.name),
                               .slug = std::move(item.slug),
                               .pzn = std::move(item.pzn),
                               .type = std::move(item.type),
                               .amount = item.amount,
                               .price_per_gram = item.price_per_gram});
  }
  return v;
}

struct LookupRowView {
  std::string order_number;
  std::string name;
  std::string reservation_status;
  std::string channel;

  static const jsonx::Fields<LookupRowView>& JsonFields() {
    using T = LookupRowView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::order_number>("orderNumber"),
        jsonx::Field<&T::name>("name"),
        jsonx::Field<&T::reservation_status>("reservationStatus"),
        jsonx::Field<&T::channel>("channel"),
    };
    return fields;
  }
};

struct LookupAnswer {
  std::vector<LookupRowView> orders;
  bool truncated = false;

  static const jsonx::Fields<LookupAnswer>& JsonFields() {
    static const jsonx::Fields<LookupAnswer> fields{
        jsonx::Field<&LookupAnswer::orders>("orders"),
        jsonx::Field<&LookupAnswer::truncated>("truncated"),
    };
    return fields;
  }
};

struct IntakeApprovalRequest {
  ossl::SecretBytes password;
  std::optional<std::string> method;
  std::string signature_image;

  static const jsonx::Fields<IntakeApprovalRequest>& JsonFields() {
    using T = IntakeApprovalRequest;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::password>("password"),
        jsonx::Field<&T::method>("method"),
        jsonx::Field<&T::signature_image>("signatureImage"),
    };
    return fields;
  }
};

// An order the reader does not know is order.not_found, never the source's
// own error text.
errs::Error ReaderFault(const errs::Error& err) {
  if (errs::Is(err, ord::kErrNotFound)) return apperr::New("order.not_found").Wrap(err);
  return OrderFault(err);
}

// One order with its items is well under this; room for it is made at once.
errs::Result<std::string> EncodeOrderDetails(ord::Details details) {
  return agentkit::httpresponse::EncodeJSON(OrderDetailsViewOf(std::move(details)),
                                            /*size_hint=*/1024);
}

// What the details route holds from one request to the next, owned as one.
struct OrderDetailsRoute {
  explicit OrderDetailsRoute(const OrdersDeps& deps)
      : cached(deps.cached_details, deps.cached_stamps, EncodeOrderDetails,
               // A kept answer's tags are made by its build, so that the
               // requests that waited for it do not wait once more, for one
               // of them to make the tags.
               [this](const ctx::Context&, const auto& body) { forms.Tag(body); }),
        live(deps.details, nullptr, EncodeOrderDetails) {}

  // The tags and gzip forms of the kept answers; an answer made afresh for
  // each request goes out plain.
  chain::KeptForms forms;
  // Only the held details are kept: the live read asks the shop each time.
  orderanswers::OrderDetails cached;
  orderanswers::OrderDetails live;
};

httpx::Handler HandleOrderDetails(const OrdersDeps& deps) {
  return [route = std::make_shared<OrderDetailsRoute>(deps)](httpx::ResponseWriter& w,
                                                             httpx::Request& r) {
    const std::optional<tenant::ID> tenant = chain::OrderTenant(w, r);
    if (!tenant) return;
    // Its two values are read where they are, the other pairs passed over.
    const std::string_view query = r.url.raw_query;
    orderanswers::OrderDetails& side =
        urlx::FirstQueryValue(query, "local") == "1" ? route->cached : route->live;
    if (!side.Available()) return response::Error(w, apperr::New("internal.unavailable"));
    errs::Result<ord::OrderNumber> number =
        ord::ParseOrderNumber(textfold::TrimSpace(urlx::FirstQueryValue(query, "orderNumber")));
    if (!number) return response::Error(w, OrderFault(number.error()));
    orderanswers::DetailsAnswer body = side.Read(r.context, *tenant, *number);
    if (!body) {
      const orderanswers::DetailsFailure& failure = body.error();
      switch (failure.fault) {
        case orderanswers::DetailsFault::kEncoding:
          return response::detail::WriteEncoded(w, 200, errs::Fail(failure.err));
        case orderanswers::DetailsFault::kReader:
          return response::Error(w, ReaderFault(failure.err));
        case orderanswers::DetailsFault::kWait:
          return response::Error(w, OrderFault(failure.err));
      }
    }
    if (!side.Keeps()) return response::SharedJSON(w, 200, *std::move(body));
    chain::WriteKeptJSON(w, r, route->forms, *std::move(body));
  };
}

httpx::Handler HandleOrderLookup(OrdersDeps deps) {
  return [deps = std::move(deps)](httpx::ResponseWriter& w, httpx::Request& r) {
    const std::optional<tenant::ID> tenant = chain::OrderTenant(w, r);
    if (!tenant) return;
    const std::string raw = QueryValue(r, "q");
    const std::string_view text = textfold::TrimSpace(raw);
    if (text.empty()) return response::JSON(w, 200, LookupAnswer{});
    if (!deps.lookup) return response::Error(w, apperr::New("internal.unavailable"));
    errs::Result<ord::LookupResult> found = deps.lookup->LookupOrders(r.context, *tenant, text);
    if (!found) return response::Error(w, OrderFault(found.error()));
    LookupAnswer answer{.orders = {}, .truncated = found->truncated};
    for (const ord::LookupRow& row : found->orders) {
      answer.orders.push_back({.order_number = row.order_number,
                               .name = row.name,
                               .reservation_status = row.reservation_status,
                               .channel = row.channel});
    }
    response::JSON(w, 200, answer);
  };
}

httpx::Handler HandleOrderIntakeApproval(OrdersDeps deps) {
  return [deps = std::move(deps)](httpx::ResponseWriter& w, httpx::Request& r) {
    const std::optional<tenant::ID> tenant = chain::OrderTenant(w, r);
    if (!tenant) return;
    if (!deps.approve || !deps.release.Available()) {
      return response::Error(w, apperr::New("internal.unavailable"));
    }
    errs::Result<ord::OrderNumber> number = ord::ParseOrderNumber(r.PathValue("orderNumber"));
    if (!number) return response::Error(w, OrderFault(number.error()));
    IntakeApprovalRequest in;
    if (!response::DecodeJSON(w, r, in)) return;
    apperr::ValidationError faults = apperr::NewValidation();
    const domain::approvals::Proof proof =
        domain::approvals::ReadProof(in.method, in.password.view(), in.signature_image,
                                     /*allow_qes=*/false, faults);
    if (std::optional<apperr::Error> refused = faults.Err()) return response::Error(w, *refused);
    const std::optional<integrations::release::ReleaseApprover> approver =
        releases::AuthenticateRelease(w, r, in.password.view(), proof.method, deps.release);
    if (!approver) return;
    const ord::IntakeApprover who{.name = approver->name,
                                  .account_id = approver->account.id,
                                  .username = approver->account.username,
                                  .role = static_cast<std::uint8_t>(approver->account.role),
                                  .source = static_cast<std::uint8_t>(approver->account.source),
                                  .tenant = approver->account.tenant};
    errs::Result<ord::IntakeApproval> approval = [&]() -> errs::Result<ord::IntakeApproval> {
      if (proof.method == domain::approvals::Method::kDrawn) {
        ord::DrawnIntakeApprovals* const drawn = deps.approve_drawn;
        if (!drawn || !proof.drawing) return errs::Fail(apperr::New("internal.unavailable"));
        return drawn->ApproveDrawn(r.context, *tenant, *number, *proof.drawing, who);
      }
      return deps.approve->Approve(r.context, *tenant, *number, who);
    }();
    if (!approval) return response::Error(w, OrderFault(approval.error()));
    response::JSON(w, 200, IntakeApprovalViewOf(*approval));
  };
}

}  // namespace

void RegisterOrderIntake(chain::APIMux& mux, const OrdersDeps& deps) {
  mux.Handle("POST /api/v1/orders/{orderNumber}/approval", HandleOrderIntakeApproval(deps));
  mux.Handle("GET /api/v1/orders/details", HandleOrderDetails(deps));
  mux.Handle("GET /api/v1/orders/lookup", HandleOrderLookup(deps));
}

}  // namespace kalvento::httpapi::orders
