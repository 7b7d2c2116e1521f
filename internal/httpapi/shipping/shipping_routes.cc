// The shipping routes: label purchase, label document and receipt, the
// operator list and the recovery of unrecorded purchases.

#include "internal/httpapi/shipping/shipping_routes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/orders/order_number.h"
#include "internal/domain/shipping/error.h"
#include "internal/httpapi/chain/route_faults.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/response/document.h"
#include "internal/httpapi/response/instant.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/integrations/shop/adapters.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/authz/principal.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::shipping {
namespace {

namespace sh = domain::shipping;

// The body of a label purchase. A client picks only the order, the level and `force`; carrier,
// address and weight come from the shop's shipment in Acquire. `stationId` has to be declared even
// though Acquire does not read it, because a member the table does not list, such as "weight", is
// refused as request.invalid_parameter.
struct ShippingLabelRequest {
  std::string order_number;
  std::string service_level;
  // An absent member stays empty and Acquire turns that into false, so a purchase is forced only
  // when the client asks for it.
  std::optional<bool> force;
  std::string station_id;

  static const jsonx::Fields<ShippingLabelRequest>& JsonFields() {
    using T = ShippingLabelRequest;
    // Built on the first call and then handed out by reference. C++ makes the construction of a
    // local static thread-safe, which matters because requests may decode at the same time; the
    // other field tables here work the same way.
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::order_number>("orderNumber"),
        jsonx::Field<&T::service_level>("serviceLevel"),
        jsonx::Field<&T::force>("force"),
        jsonx::Field<&T::station_id>("stationId"),
    };
    return fields;
  }
};

struct ShippingOperatorRequest {
  // Named differently from its wire key "operator", which is a C++ keyword and cannot name a
  // field.
  std::string operator_name;
  std::string station_id;

  static const jsonx::Fields<ShippingOperatorRequest>& JsonFields() {
    using T = ShippingOperatorRequest;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::operator_name>("operator"),
        jsonx::Field<&T::station_id>("stationId"),
    };
    return fields;
  }
};

// Decoded by both Recover and DiscardClaim before they act, so a malformed body stops them. An
// empty body is accepted and leaves the station empty.
struct ShippingRecoveryRequest {
  std::string station_id;

  static const jsonx::Fields<ShippingRecoveryRequest>& JsonFields() {
    static const jsonx::Fields<ShippingRecoveryRequest> fields{
        jsonx::Field<&ShippingRecoveryRequest::station_id>("stationId"),
    };
    return fields;
  }
};

// The answer to a purchase, whether it went well or ended in a fault that may have cost money. In
// the second case the same label data goes out with `recoverable` and `problem` added.
struct ShippingLabelView {
  std::string order_number;
  std::string tracking;
  std::string carrier;
  std::string service_level;
  bool reused = false;
  bool created = false;
  bool simulated = false;
  // Says that a document exists, not that its bytes are in this answer: a label whose document is
  // still held by the carrier has hasLabel true and an empty labelBase64.
  bool has_label = false;
  std::string filename;
  std::optional<response::Instant> created_at;
  // Written even when empty, so a client can count on the member being there.
  std::string label_base64;
  // Left out of the JSON while false; Acquire sets it together with `problem`, so a client sees
  // both or neither.
  bool recoverable = false;
  std::optional<response::Problem> problem;

  static const jsonx::Fields<ShippingLabelView>& JsonFields() {
    using T = ShippingLabelView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::order_number>("orderNumber"),
        jsonx::Field<&T::tracking>("tracking"),
        jsonx::Field<&T::carrier>("carrier"),
        jsonx::Field<&T::service_level>("serviceLevel"),
        jsonx::Field<&T::reused>("reused"),
        jsonx::Field<&T::created>("created"),
        jsonx::Field<&T::simulated>("simulated"),
        jsonx::Field<&T::has_label>("hasLabel"),
        jsonx::Field<&T::filename>("filename", jsonx::kOmitEmpty),
        jsonx::Field<&T::created_at>("createdAt", jsonx::kOmitEmpty),
        jsonx::Field<&T::label_base64>("labelBase64"),
        jsonx::Field<&T::recoverable>("recoverable", jsonx::kOmitEmpty),
        jsonx::Field<&T::problem>("problem", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

// A label without its document. All members are written even when empty, so an order with no label
// yet gets the same shape as one that has been shipped.
struct ShippingReceiptView {
  std::string order_number;
  std::string tracking;
  std::string carrier;
  std::string service_level;
  bool has_label = false;
  bool simulated = false;

  static const jsonx::Fields<ShippingReceiptView>& JsonFields() {
    using T = ShippingReceiptView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::order_number>("orderNumber"),
        jsonx::Field<&T::tracking>("tracking"),
        jsonx::Field<&T::carrier>("carrier"),
        jsonx::Field<&T::service_level>("serviceLevel"),
        jsonx::Field<&T::has_label>("hasLabel"),
        jsonx::Field<&T::simulated>("simulated"),
    };
    return fields;
  }
};

// How far an order's shipment got: its stored label and the shipping
// papers printed since the label was bought, as wire keys of their types.
struct ShippingProgressView {
  std::string order_number;
  bool label_stored = false;
  std::string tracking;
  // Absent from the JSON while no purchase time is known.
  std::optional<response::Instant> bought_at;
  // Written as an empty array when nothing was printed, unlike `bought_at`, which disappears.
  std::vector<std::string> printed;

  static const jsonx::Fields<ShippingProgressView>& JsonFields() {
    using T = ShippingProgressView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::order_number>("orderNumber"),
        jsonx::Field<&T::label_stored>("labelStored"),
        jsonx::Field<&T::tracking>("tracking"),
        jsonx::Field<&T::bought_at>("boughtAt", jsonx::kOmitEmpty),
        jsonx::Field<&T::printed>("printed"),
    };
    return fields;
  }
};

struct ShippingOperatorRow {
  std::string name;

  static const jsonx::Fields<ShippingOperatorRow>& JsonFields() {
    static const jsonx::Fields<ShippingOperatorRow> fields{
        jsonx::Field<&ShippingOperatorRow::name>("name"),
    };
    return fields;
  }
};

struct ShippingOperatorListView {
  std::vector<ShippingOperatorRow> operators;

  static const jsonx::Fields<ShippingOperatorListView>& JsonFields() {
    static const jsonx::Fields<ShippingOperatorListView> fields{
        jsonx::Field<&ShippingOperatorListView::operators>("operators"),
    };
    return fields;
  }
};

struct ShippingRecordedView {
  // False is a regular answer, given for example for a blank operator name, and still comes with
  // status 200.
  bool recorded = false;

  static const jsonx::Fields<ShippingRecordedView>& JsonFields() {
    static const jsonx::Fields<ShippingRecordedView> fields{
        jsonx::Field<&ShippingRecordedView::recorded>("recorded"),
    };
    return fields;
  }
};

struct ShippingRecoveryView {
  std::int64_t pending = 0;
  std::int64_t recovered = 0;
  std::int64_t without_document = 0;
  std::int64_t failed = 0;
  std::int64_t unresolved = 0;
  // Null when no order is unresolved.
  std::optional<std::vector<std::string>> orders;

  static const jsonx::Fields<ShippingRecoveryView>& JsonFields() {
    using T = ShippingRecoveryView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::pending>("pending"),
        jsonx::Field<&T::recovered>("recovered"),
        jsonx::Field<&T::without_document>("withoutDocument"),
        jsonx::Field<&T::failed>("failed"),
        jsonx::Field<&T::unresolved>("unresolved"),
        jsonx::Field<&T::orders>("orders"),
    };
    return fields;
  }
};

// Turns a purchase outcome into its wire form. The order number is taken from the request's parsed
// number, not from the label, and the fault members are left unset for Acquire to fill in.
ShippingLabelView ShippingLabelViewOf(const domain::orders::OrderNumber& order,
                                      const sh::Outcome& outcome) {
  const sh::Label& label = outcome.label;
  // A zero creation time becomes an empty optional, which drops createdAt from the JSON instead of
  // sending a meaningless date. The document bytes are encoded whole, so the answer grows by about
  // a third over the PDF: 3 bytes become 4 characters.
  return ShippingLabelView{
      .order_number = order.String(),
      .tracking = label.tracking,
      .carrier = std::string(sh::String(label.carrier)),
      .service_level = std::string(sh::String(label.level)),
      .reused = outcome.reused,
      .created = outcome.created,
      .simulated = label.simulated,
      .has_label = sh::HasLabel(label),
      .filename = label.filename,
      .created_at = clock::IsZero(label.created_at)
                        ? std::nullopt
                        : std::optional(response::Instant(label.created_at)),
      .label_base64 = encoding::kStdBase64.Encode(label.pdf),
      .recoverable = false,
      .problem = std::nullopt,
  };
}

std::vector<ShippingOperatorRow> ShippingOperatorRowsOf(const std::vector<sh::OperatorRow>& rows) {
  std::vector<ShippingOperatorRow> out;
  out.reserve(rows.size());
  for (const sh::OperatorRow& row : rows) out.push_back(ShippingOperatorRow{row.name});
  return out;
}

// The pharmacy of the request's session, or the refusal answered: only a
// pharmacy session with a pharmacy of its own reaches its labels.
std::optional<tenant::ID> ShippingScope(httpx::ResponseWriter& w, const httpx::Request& r) {
  // Handlers call this before they read a path parameter or a body. An empty result means the
  // refusal is already written, so the caller must return without writing anything more.
  const std::optional<kalvento::auth::Session> session = chain::SessionFrom(r.context);
  if (!session) {
    response::Error(w, chain::AuthRequired());
    return std::nullopt;
  }
  // A tenant scope alone is not enough: the tenant must also be set and must not be the platform's
  // own. All three cases get the same refusal, which a platform administrator sees as a 403.
  if (session->scope != authz::Scope::kTenant || session->tenant.IsZero() ||
      session->tenant.IsPlatform()) {
    response::Error(w, apperr::New("authz.platform_admin_has_no_tenant_data"));
    return std::nullopt;
  }
  return session->tenant;
}

// Parses an order number from a body or a path and answers the refusal itself. " B-1 " comes back
// as B-1, while a blank text is refused with the parameter orderNumber. Callers go on with the
// parsed number, so purchase, receipt and progress look up the same key.
std::optional<domain::orders::OrderNumber> ShippingOrderNumberParam(httpx::ResponseWriter& w,
                                                                    std::string_view text) {
  errs::Result<domain::orders::OrderNumber> number = domain::orders::ParseOrderNumber(text);
  if (!number) {
    response::Error(w, apperr::Invalid("request.invalid_parameter")
                           .WithParams(apperr::ParameterParam("orderNumber"))
                           .Wrap(number.error()));
    return std::nullopt;
  }
  return *number;
}

// An order the shop does not know is answered as the order routes answer
// it, not as an internal error; the shop's other answers as shipping faults.
errs::Error ShipmentFault(const errs::Error& err) {
  // Must be tested before ShippingFault, which returns an error that is not a shipping fault
  // unchanged and would not give order.not_found. Both the shop's own unknown order and the
  // domain's not-found error, wrapped or not, match here.
  if (::kalvento::integrations::shop::IsNotFound(err)) {
    return apperr::New("order.not_found").Wrap(err);
  }
  return ShippingFault(err);
}

// The handlers behind the shipping routes. They are const and keep no state of their own between
// requests, so one instance serves all routes at once. Each handler checks its dependencies first,
// then the session, then the input, and writes exactly one answer on each path.
class ShippingRoutes {
 public:
  explicit ShippingRoutes(ShippingDeps deps) : deps_(std::move(deps)) {}

  // Runs its checks from cheap to costly: dependencies, session, write latch, body, order, level,
  // test mode, shipment. The coordinator comes last, so none of these refusals can have bought a
  // label. Keep that order when adding a check.
  void Acquire(httpx::ResponseWriter& w, httpx::Request& r) const {
    // A missing `test_mode` refuses the purchase, since without it nothing tells a simulated label
    // from a real one. `assert_writable` is not required here because a store may have no latch.
    if (!deps_.labels || !deps_.shipments || !deps_.test_mode) {
      return response::Error(w, chain::Unavailable());
    }
    const std::optional<tenant::ID> tenant = ShippingScope(w, r);
    if (!tenant) return;
    // A store that refuses writes is answered before the body is read.
    if (deps_.assert_writable) {
      if (errs::Result<void> writable = deps_.assert_writable(*tenant); !writable) {
        return response::Error(w, apperr::New("internal.unavailable").Wrap(writable.error()));
      }
    }
    ShippingLabelRequest in;
    if (!response::DecodeJSON(w, r, in)) return;
    const std::optional<domain::orders::OrderNumber> order =
        ShippingOrderNumberParam(w, in.order_number);
    if (!order) return;
    const std::optional<sh::ServiceLevel> level = ShippingServiceLevelParam(w, in.service_level);
    if (!level) return;
    // Asked for each purchase, and a failed lookup ends the request instead of falling back to
    // either mode.
    errs::Result<bool> test_mode = deps_.test_mode(r.context, *tenant);
    if (!test_mode) return response::Error(w, test_mode.error());
    // Asked with the parsed number. The result supplies everything about the parcel, including
    // whether its address is authoritative; a shipment with a merely cached address is refused by
    // the purchase with resource.precondition_failed.
    errs::Result<sh::Shipment> shipment =
        deps_.shipments->Shipment(r.context, *tenant, order->String());
    if (!shipment) return response::Error(w, ShipmentFault(shipment.error()));
    // The acquisition carries an outcome and an error side by side, not one or the other, so both
    // have to be looked at below.
    const sh::Acquisition got =
        deps_.labels->Acquire(r.context, *tenant,
                              sh::Request{.order = *order,
                                          .trigger = sh::Trigger::kOperator,
                                          .carrier = shipment->carrier,
                                          .level = *level,
                                          .address = shipment->address,
                                          .weight_grams = shipment->weight_grams,
                                          .address_authoritative = shipment->authoritative,
                                          .force = in.force.value_or(false),
                                          .test_mode = *test_mode});
    // Built before the error is looked at, because the fault answer may need the label data too.
    ShippingLabelView view = ShippingLabelViewOf(*order, got.outcome);
    if (got.err) {
      // Money may have been spent: the label data is shown with the fault,
      // never as a plain failure.
      if (!sh::NeedsAttention(got.outcome)) return response::Error(w, ShippingFault(got.err));
      // Reached only when the outcome needs attention. If the carrier's answer was lost, the
      // client gets status 200 with recoverable true and the problem
      // shipping.shipment_unconfirmed; a purchase the carrier plainly refused has already left
      // above as a 502.
      view.recoverable = true;
      view.problem = response::Describe(ShippingFault(got.err));
    }
    response::JSON(w, 200, view);
  }

  // Serves two answers from one route: a JSON receipt read from the records alone, or the PDF,
  // which may first have to be fetched.
  void Document(httpx::ResponseWriter& w, httpx::Request& r) const {
    // Only the exact value "1" asks for the receipt; "?metadata=true" gets the PDF.
    const bool receipt = r.Query().Get("metadata") == "1";
    // The recoverer is demanded only for the PDF, so receipts keep working where there is none.
    if (!deps_.records || (!receipt && !deps_.documents))
      return response::Error(w, chain::Unavailable());
    const std::optional<tenant::ID> tenant = ShippingScope(w, r);
    if (!tenant) return;
    const std::optional<domain::orders::OrderNumber> order =
        ShippingOrderNumberParam(w, r.PathValue("orderNumber"));
    if (!order) return;
    errs::Result<sh::FoundLabel> stored = deps_.records->Label(r.context, *tenant, order->String());
    if (!stored) return response::Error(w, apperr::Internal(stored.error()));
    // Refers into `stored`, which must stay alive to the end of the handler. Its contents count
    // only when `found` is true.
    const sh::Label& label = stored->label;
    // A stored marker that has a tracking number but no document is answered here as well, with
    // hasLabel false.
    if (stored->found && receipt) {
      return response::JSON(
          w, 200,
          ShippingReceiptView{.order_number = label.order,
                              .tracking = label.tracking,
                              .carrier = std::string(sh::String(label.carrier)),
                              .service_level = std::string(sh::String(label.level)),
                              .has_label = sh::HasLabel(label),
                              .simulated = label.simulated});
    }
    // No label yet is an answer, not a failure: the views ask it of every
    // order they list.
    if (receipt) {
      // The number comes from the request, since no label was found to take it from.
      return response::JSON(w, 200,
                            ShippingReceiptView{.order_number = order->String(),
                                                .tracking = "",
                                                .carrier = "",
                                                .service_level = "",
                                                .has_label = false,
                                                .simulated = false});
    }
    // Here the lack of a label and a label without a document are the same 404, although their
    // receipts differ.
    if (!stored->found || !sh::HasLabel(label)) {
      return response::Error(w, apperr::NotFound("document.not_found"));
    }
    // Obtains the bytes for a label that may hold only a document address. The PDF is then taken
    // from the recovered label, not from the stored one, whose `pdf` can be empty.
    const sh::DocumentRecovery recovered = deps_.documents->RecoverDocument(r.context, label);
    if (recovered.err) return response::Error(w, ShippingFault(recovered.err));
    // Has to come before WriteHeader, as headers set after the status line no longer reach the
    // client.
    response::PDF(w, label.filename.empty() ? sh::LabelFilename(label.order) : label.filename);
    w.WriteHeader(200);
    // The status is already sent, so a failed write can no longer be turned into an error answer
    // and its result is dropped.
    errs::Discard(w.Write(recovered.label.pdf));
  }

  void Progress(httpx::ResponseWriter& w, httpx::Request& r) const {
    if (!deps_.records || !deps_.printed) return response::Error(w, chain::Unavailable());
    const std::optional<tenant::ID> tenant = ShippingScope(w, r);
    if (!tenant) return;
    const std::optional<domain::orders::OrderNumber> order =
        ShippingOrderNumberParam(w, r.PathValue("orderNumber"));
    if (!order) return;
    // Combines the stored label with the print log. An order with no label is not an error: it
    // gives labelStored false, an empty tracking number and no papers.
    errs::Result<sh::Progress> progress =
        sh::ShipmentProgress(r.context, *tenant, *deps_.records, *deps_.printed, order->String());
    if (!progress) return response::Error(w, apperr::Internal(progress.error()));
    ShippingProgressView view{.order_number = order->String(),
                              .label_stored = progress->label_stored,
                              .tracking = progress->label.tracking,
                              .bought_at = std::nullopt,
                              .printed = {}};
    if (!clock::IsZero(progress->label.created_at)) {
      view.bought_at = response::Instant(progress->label.created_at);
    }
    // Keeps the order in which the progress lists the papers, which is the order a shipment prints
    // them, not the time they were printed.
    for (const domain::doctype::Type type : progress->printed) {
      view.printed.emplace_back(type.String());
    }
    response::JSON(w, 200, view);
  }

  void RecordOperator(httpx::ResponseWriter& w, httpx::Request& r) const {
    if (!deps_.operators) return response::Error(w, chain::Unavailable());
    const std::optional<tenant::ID> tenant = ShippingScope(w, r);
    if (!tenant) return;
    ShippingOperatorRequest in;
    if (!response::DecodeJSON(w, r, in)) return;
    // Without a configured retention the log is handed zero.
    const std::chrono::nanoseconds retention = deps_.marker_retention
                                                   ? deps_.marker_retention(r.context, *tenant)
                                                   : std::chrono::nanoseconds::zero();
    // The name is passed as sent. A blank one is not an error but comes back as false.
    errs::Result<bool> recorded =
        deps_.operators->Record(r.context, *tenant, in.operator_name, deps_.Now(), retention);
    if (!recorded) return response::Error(w, ShippingFault(recorded.error()));
    response::JSON(w, 200, ShippingRecordedView{*recorded});
  }

  void ListOperators(httpx::ResponseWriter& w, httpx::Request& r) const {
    if (!deps_.operators) return response::Error(w, chain::Unavailable());
    const std::optional<tenant::ID> tenant = ShippingScope(w, r);
    if (!tenant) return;
    // Stays false when no analytics setting is wired, so the list is closed by default.
    bool allowed = false;
    if (deps_.analytics) {
      errs::Result<bool> flag = deps_.analytics(r.context, *tenant);
      if (!flag) return response::Error(w, flag.error());
      allowed = *flag;
    }
    // The flag is only passed on; the operator log makes the decision and refuses with
    // authz.forbidden when it is false.
    errs::Result<std::vector<sh::OperatorRow>> rows =
        deps_.operators->All(r.context, *tenant, allowed);
    if (!rows) return response::Error(w, ShippingFault(rows.error()));
    response::JSON(w, 200, ShippingOperatorListView{ShippingOperatorRowsOf(*rows)});
  }

  void Recover(httpx::ResponseWriter& w, httpx::Request& r) const {
    if (!deps_.documents) return response::Error(w, chain::Unavailable());
    const std::optional<tenant::ID> tenant = ShippingScope(w, r);
    if (!tenant) return;
    ShippingRecoveryRequest in;
    if (!response::DecodeJSON(w, r, in)) return;
    errs::Result<sh::RecoveryReport> report = deps_.documents->RecoverPending(r.context, *tenant);
    if (!report) return response::Error(w, ShippingFault(report.error()));
    ShippingRecoveryView view{.pending = report->pending,
                              .recovered = report->recovered,
                              .without_document = report->without_document,
                              .failed = report->failed,
                              .unresolved = report->unresolved,
                              .orders = std::nullopt};
    // Left unset for an empty list, so the client gets null and not an empty array.
    if (!report->unresolved_orders.empty()) view.orders = report->unresolved_orders;
    response::JSON(w, 200, view);
  }

  // Gives up a claim that a purchase left behind. The current time goes along because a young
  // claim may belong to a purchase still running and is refused with shipping.claim_in_flight; an
  // order without a claim still ends in 204.
  void DiscardClaim(httpx::ResponseWriter& w, httpx::Request& r) const {
    if (!deps_.documents) return response::Error(w, chain::Unavailable());
    const std::optional<tenant::ID> tenant = ShippingScope(w, r);
    if (!tenant) return;
    ShippingRecoveryRequest in;
    if (!response::DecodeJSON(w, r, in)) return;
    // The number goes as sent: the recoverer refuses an empty one itself.
    errs::Result<void> discarded =
        deps_.documents->DiscardClaim(r.context, *tenant, r.PathValue("orderNumber"), deps_.Now());
    if (!discarded) return response::Error(w, ShippingFault(discarded.error()));
    response::NoContent(w);
  }

 private:
  ShippingDeps deps_;
};

using ShippingRouteMethod = void (ShippingRoutes::*)(httpx::ResponseWriter&, httpx::Request&) const;

httpx::Handler BindShippingRoute(std::shared_ptr<const ShippingRoutes> routes,
                                 ShippingRouteMethod method) {
  // The handler holds a share of the routes object, which therefore lives as long as any handler
  // bound to it.
  return [routes = std::move(routes), method](httpx::ResponseWriter& w, httpx::Request& r) {
    ((*routes).*method)(w, r);
  };
}

// Joins with ", ": street and city become "street, city", and no parts give an empty text.
std::string JoinFields(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

}  // namespace

std::optional<sh::ServiceLevel> ShippingServiceLevelParam(httpx::ResponseWriter& w,
                                                          std::string_view text) {
  // Trimming serves only to recognise a blank. The comparisons below use the text as sent, so "
  // express" and "Express" are both refused.
  if (textfold::TrimSpace(text).empty()) return sh::ServiceLevel::kFromOrder;
  if (text == "standard") return sh::ServiceLevel::kStandard;
  if (text == "express") return sh::ServiceLevel::kExpress;
  response::Error(w, apperr::Invalid("request.invalid_parameter")
                         .WithParams(apperr::ParameterParam("serviceLevel")));
  return std::nullopt;
}

errs::Error ShippingFault(const errs::Error& err) {
  // Finds nothing when the error is no shipping fault; it then keeps its own code, as
  // partner.unreachable does.
  const std::shared_ptr<const sh::Error> fault = sh::FindError(err);
  if (!fault) return err;
  apperr::ParamMap params;
  // Optional details are added only when known, so a client never sees an empty tracking number or
  // list.
  if (!fault->tracking.empty()) params["tracking"] = fault->tracking;
  if (!fault->missing.empty()) params["missing"] = JoinFields(fault->missing);
  if (fault->code == apperr::Code("shipping.carrier_unknown")) {
    params["carrier"] = std::string(sh::String(fault->carrier));
  }
  return apperr::New(fault->code)
      .WithParams(chain::SafeParams(params, "httpapi: shipping fault parameters were dropped"))
      .Wrap(err);
}

// The dependencies are copied into one shared object, so changing the caller's struct afterwards
// has no effect on the registered routes. The placeholder in each pattern must stay named
// orderNumber, as the handlers read it by that name.
void RegisterShipping(chain::APIMux& mux, const ShippingDeps& deps) {
  auto routes = std::make_shared<const ShippingRoutes>(deps);
  mux.Handle("POST /api/v1/shipping/labels", BindShippingRoute(routes, &ShippingRoutes::Acquire));
  mux.Handle("GET /api/v1/shipping/labels/{orderNumber}",
             BindShippingRoute(routes, &ShippingRoutes::Document));
  mux.Handle("GET /api/v1/shipping/shipments/{orderNumber}",
             BindShippingRoute(routes, &ShippingRoutes::Progress));
  mux.Handle("POST /api/v1/shipping/operators",
             BindShippingRoute(routes, &ShippingRoutes::RecordOperator));
  mux.Handle("GET /api/v1/shipping/operators",
             BindShippingRoute(routes, &ShippingRoutes::ListOperators));
  mux.Handle("POST /api/v1/shipping/recovery", BindShippingRoute(routes, &ShippingRoutes::Recover));
  mux.Handle("DELETE /api/v1/shipping/recovery/{orderNumber}",
             BindShippingRoute(routes, &ShippingRoutes::DiscardClaim));
}

}  // namespace kalvento::httpapi::shipping
