// The prescription routes: the inbox, its stock check, confirm and close,
// the assignment to a shop order and the automatic acceptance's views.

#include "internal/httpapi/prescriptions/prescription_routes.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/prescriptions/loading.h"
#include "internal/domain/prescriptions/request_error.h"
#include "internal/httpapi/chain/route_faults.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/orders/order_routes.h"
#include "internal/httpapi/prescriptions/prescription_views.h"
#include "internal/httpapi/response/json.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::prescriptions {
namespace {

namespace rx = domain::prescriptions;

constexpr std::int64_t kDefaultHours = 24;
constexpr std::int64_t kMaxHours = 720;
constexpr std::int64_t kDefaultEntries = 50;
constexpr std::int64_t kMaxEntries = 200;

constexpr std::string_view kActionAccept = "accept";
constexpr std::string_view kActionReject = "reject";
constexpr std::string_view kActionAssign = "assign";

struct PrescriptionIDsRequest {
  std::vector<std::string> prescription_ids;

  static const jsonx::Fields<PrescriptionIDsRequest>& JsonFields() {
    static const jsonx::Fields<PrescriptionIDsRequest> fields{
        jsonx::Field<&PrescriptionIDsRequest::prescription_ids>("prescriptionIds"),
    };
    return fields;
  }
};

// The confirm body (identifiers and the mail members) and, with a status,
// the status body; all members at the top level.
template <bool kWithStatus>
struct PrescriptionWriteRequest {
  std::vector<std::string> prescription_ids;
  std::string status;
  orders::MailRequest mail;

  static const jsonx::Fields<PrescriptionWriteRequest>& JsonFields() {
    using T = PrescriptionWriteRequest;
    if constexpr (kWithStatus) {
      static const jsonx::Fields<T> fields{
          jsonx::Embed<&T::mail>(),
          jsonx::Field<&T::prescription_ids>("prescriptionIds"),
          jsonx::Field<&T::status>("status"),
      };
      return fields;
    } else {
      static const jsonx::Fields<T> fields{
          jsonx::Field<&T::prescription_ids>("prescriptionIds"),
          jsonx::Embed<&T::mail>(),
      };
      return fields;
    }
  }
};
using PrescriptionConfirmRequest = PrescriptionWriteRequest<false>;
using PrescriptionStatusRequest = PrescriptionWriteRequest<true>;

struct PrescriptionAssignmentRequest {
  std::string prescription_id;
  std::string prescription_number;
  std::string order_number;
  std::string version;

  rx::AssignmentSelection Selection() const {
    return rx::AssignmentSelection{.prescription_id = prescription_id,
                                   .prescription_number = prescription_number,
                                   .order_number = order_number};
  }

  static const jsonx::Fields<PrescriptionAssignmentRequest>& JsonFields() {
    using T = PrescriptionAssignmentRequest;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::prescription_id>("prescriptionId"),
        jsonx::Field<&T::prescription_number>("prescriptionNumber"),
        jsonx::Field<&T::order_number>("orderNumber"),
        jsonx::Field<&T::version>("version"),
    };
    return fields;
  }
};

errs::Error PrescriptionInvalidParameter(std::string_view name) {
  return apperr::Invalid("request.invalid_parameter").WithParams(apperr::ParameterParam(name));
}

// The first value of the query parameter, trimmed: the default when empty,
// else a decimal integer (an optional sign allowed) within min and max.
errs::Result<std::int64_t> PrescriptionIntQuery(const httpx::Request& r, std::string_view name,
                                                std::int64_t fallback, std::int64_t min,
                                                std::int64_t max) {
  const std::string raw = r.Query().Get(name);
  std::string_view text = textfold::TrimSpace(raw);
  if (text.empty()) return fallback;
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || text.front() == '+' || ec != std::errc() ||
      end != text.data() + text.size() || value < min || value > max) {
    return errs::Fail(PrescriptionInvalidParameter(name));
  }
  return value;
}

// One customer mail choice: a left-out sendMail or sendBcc means mailed
// when mailing is the route's default, else not.
rx::MailOptions MailOptionsOf(const orders::MailRequest& in, bool mail_by_default) {
  return rx::MailOptions{
      .policy = rx::MailPolicy{.to_customer = in.send_mail.value_or(mail_by_default),
                               .bcc_pharmacy = in.send_bcc.value_or(mail_by_default)},
      .template_id = in.mail_template_id,
      .subject = in.mail_subject,
      .text = in.mail_text,
  };
}

class PrescriptionRoutes {
 public:
  explicit PrescriptionRoutes(PrescriptionsDeps deps) : deps_(std::move(deps)) {}

  // The pharmacy of the request when the service is present; otherwise, or
  // without a pharmacy session, the refusal answered.
  std::optional<tenant::ID> Scope(httpx::ResponseWriter& w, const httpx::Request& r,
                                  bool present) const {
    if (!present) {
      response::Error(w, chain::Unavailable());
      return std::nullopt;
    }
    return chain::OrderTenant(w, r);
  }

  // The policy allows the action; otherwise the refusal answered.
  bool WorkflowAction(httpx::ResponseWriter& w, const httpx::Request& r, const tenant::ID& tenant,
                      std::string_view action) const {
    errs::Result<domain::workflow::Policy> policy =
        domain::workflow::ReadWorkflow(r.context, tenant, deps_.workflow.get());
    if (!policy) {
      response::Error(w, PrescriptionFault(policy.error()));
      return false;
    }
    if (policy->PrescriptionAction(action)) return true;
    response::Error(w, apperr::New("resource.precondition_failed"));
    return false;
  }

  void List(httpx::ResponseWriter& w, httpx::Request& r) const {
    const std::optional<tenant::ID> tenant = Scope(w, r, deps_.inbox != nullptr);
    if (!tenant) return;
    errs::Result<std::vector<rx::Prescription>> all = deps_.inbox->List(r.context, *tenant);
    if (!all) return response::Error(w, PrescriptionFault(all.error()));
    errs::Result<domain::workflow::Policy> policy =
        domain::workflow::ReadWorkflow(r.context, *tenant, deps_.workflow.get());
    if (!policy) return response::Error(w, PrescriptionFault(policy.error()));
    WritePrescriptionList(w, *all, *policy);
  }

  void Availability(httpx::ResponseWriter& w, httpx::Request& r) const {
    const std::optional<tenant::ID> tenant = Scope(w, r, deps_.inbox != nullptr);
    if (!tenant) return;
    PrescriptionIDsRequest in;
    if (!response::DecodeJSON(w, r, in)) return;
    errs::Result<std::vector<rx::PrescriptionCheck>> checks =
        deps_.inbox->Check(r.context, *tenant, in.prescription_ids);
    if (!checks) return response::Error(w, PrescriptionFault(checks.error()));
    WritePrescriptionChecks(w, *checks);
  }

  void Confirm(httpx::ResponseWriter& w, httpx::Request& r) const {
    const std::optional<tenant::ID> tenant = Scope(w, r, deps_.inbox != nullptr);
    if (!tenant) return;
    PrescriptionConfirmRequest in;
    if (!response::DecodeJSON(w, r, in)) return;
    const orders::MailRequest& mail = in.mail;
    if (errs::Result<void> checked = mail.Check(); !checked) {
      return response::Error(w, checked.error());
    }
    if (!WorkflowAction(w, r, *tenant, kActionAccept)) return;
    errs::Result<std::vector<rx::Outcome>> outcomes =
        deps_.inbox->Confirm(r.context, *tenant, in.prescription_ids, MailOptionsOf(mail, true));
    if (!outcomes) return response::Error(w, PrescriptionFault(outcomes.error()));
    WritePrescriptionOutcomes(w, *outcomes);
  }

  void Status(httpx::ResponseWriter& w, httpx::Request& r) const {
    const std::optional<tenant::ID> tenant = Scope(w, r, deps_.inbox != nullptr);
    if (!tenant) return;
    PrescriptionStatusRequest in;
    if (!response::DecodeJSON(w, r, in)) return;
    const orders::MailRequest& mail = in.mail;
    if (errs::Result<void> checked = mail.Check(); !checked) {
      return response::Error(w, checked.error());
    }
    if (in.status != rx::kStatusCanceled && in.status != rx::kStatusComplete &&
        in.status != rx::kStatusConfirmed) {
      return response::Error(w, PrescriptionInvalidParameter("status"));
    }
    // Every closing status, and a confirmation asked for here, is a
    // rejection in the policy's terms.
    if (!WorkflowAction(w, r, *tenant, kActionReject)) return;
    errs::Result<std::vector<rx::Outcome>> outcomes = deps_.inbox->SetStatus(
        r.context, *tenant, in.prescription_ids, in.status, MailOptionsOf(mail, false));
    if (!outcomes) return response::Error(w, PrescriptionFault(outcomes.error()));
    WritePrescriptionOutcomes(w, *outcomes);
  }

  void AssignmentPreview(httpx::ResponseWriter& w, httpx::Request& r) const {
    const std::optional<tenant::ID> tenant = Scope(w, r, deps_.assignment != nullptr);
    if (!tenant) return;
    rx::AssignmentSelection in;
    if (!response::DecodeJSON(w, r, in)) return;
    if (!WorkflowAction(w, r, *tenant, kActionAssign)) return;
    errs::Result<rx::AssignmentPreview> preview = deps_.assignment->Preview(r.context, *tenant, in);
    if (!preview) return response::Error(w, PrescriptionFault(preview.error()));
    response::JSON(w, 200, *preview);
  }

  void Assignment(httpx::ResponseWriter& w, httpx::Request& r) const {
    const std::optional<tenant::ID> tenant = Scope(w, r, deps_.assignment != nullptr);
    if (!tenant) return;
    PrescriptionAssignmentRequest in;
    if (!response::DecodeJSON(w, r, in)) return;
    if (!WorkflowAction(w, r, *tenant, kActionAssign)) return;
    if (deps_.orders && !in.order_number.empty()) {
      if (errs::Result<void> free =
              orders::RefuseHeldElsewhere(*deps_.orders, r, *tenant, in.order_number);
          !free) {
        return response::Error(w, free.error());
      }
    }
    errs::Result<rx::AssignmentState> state =
        deps_.assignment->Assign(r.context, *tenant, in.version, in.Selection());
    if (!state) return response::Error(w, PrescriptionFault(state.error()));
    response::JSON(w, 200, *state);
  }

  void Automation(httpx::ResponseWriter& w, httpx::Request& r) const {
    const std::optional<tenant::ID> tenant = Scope(w, r, deps_.automation != nullptr);
    if (!tenant) return;
    errs::Result<std::int64_t> hours =
        PrescriptionIntQuery(r, "hours", kDefaultHours, 1, kMaxHours);
    if (!hours) return response::Error(w, hours.error());
    errs::Result<std::int64_t> limit =
        PrescriptionIntQuery(r, "limit", kDefaultEntries, 1, kMaxEntries);
    if (!limit) return response::Error(w, limit.error());
    errs::Result<rx::PrescriptionAutomationState> state =
        deps_.automation->State(r.context, *tenant);
    // The worker's errors are answered as they come.
    if (!state) return response::Error(w, state.error());
    WritePrescriptionAutomation(w, *state, *hours, *limit, deps_.Now());
  }

  void Preview(httpx::ResponseWriter& w, httpx::Request& r) const {
    const std::optional<tenant::ID> tenant = Scope(w, r, deps_.preview != nullptr);
    if (!tenant) return;
    errs::Result<std::vector<rx::PreviewRow>> rows =
        deps_.preview->PreviewPrescriptions(r.context, *tenant);
    if (!rows) return response::Error(w, PrescriptionFault(rows.error()));
    WritePrescriptionPreview(w, *rows);
  }

 private:
  PrescriptionsDeps deps_;
};

using PrescriptionRouteMethod = void (PrescriptionRoutes::*)(httpx::ResponseWriter&,
                                                             httpx::Request&) const;

httpx::Handler BindPrescriptionRoute(std::shared_ptr<const PrescriptionRoutes> routes,
                                     PrescriptionRouteMethod method) {
  return [routes = std::move(routes), method](httpx::ResponseWriter& w, httpx::Request& r) {
    ((*routes).*method)(w, r);
  };
}

}  // namespace

errs::Error PrescriptionFault(const errs::Error& err) {
  if (!err) return err;
  if (errs::Is(err, rx::kErrAssignmentChanged) || errs::Is(err, rx::kErrAssignmentNotConfirmed)) {
    return apperr::Conflict("resource.conflict").Wrap(err);
  }
  if (errs::Is(err, rx::kErrAssignmentOrderNotFound)) {
    return apperr::New("order.not_found")
        .WithParams(chain::SafeParams({{"field", std::string(rx::kFieldOrderNumber)}},
                                      "httpapi: prescription fault parameters were dropped"))
        .Wrap(err);
  }
  if (errs::Is(err, rx::kErrAssignmentUnavailable)) {
    return apperr::New("internal.unavailable").Wrap(err);
  }
  if (apperr::From(err)) return err;
  // An order number the orders domain refuses (an assignment naming none)
  // is the caller's fault, answered as the order routes answer it.
  if (domain::orders::FindError(err)) return orders::OrderFault(err);
  if (errs::As<rx::BoundaryFailure>(err)) return apperr::New("internal.unavailable").Wrap(err);
  if (const std::shared_ptr<const rx::RequestError> request = rx::FindRequestError(err)) {
    apperr::ParamMap params;
    if (apperr::FieldByName(request->field)) params["field"] = request->field;
    if (request->index >= 0) params["index"] = request->index;
    if (request->limit > 0) params["limit"] = request->limit;
    return apperr::New(request->code)
        .WithParams(
            chain::SafeParams(params, "httpapi: prescription fault parameters were dropped"))
        .Wrap(err);
  }
  return err;
}

void RegisterPrescriptions(chain::APIMux& mux, const PrescriptionsDeps& deps) {
  auto routes = std::make_shared<const PrescriptionRoutes>(deps);
  mux.Handle("GET /api/v1/prescriptions", BindPrescriptionRoute(routes, &PrescriptionRoutes::List));
  mux.Handle("POST /api/v1/prescriptions/availability",
             BindPrescriptionRoute(routes, &PrescriptionRoutes::Availability));
  mux.Handle("POST /api/v1/prescriptions/confirm",
             BindPrescriptionRoute(routes, &PrescriptionRoutes::Confirm));
  mux.Handle("POST /api/v1/prescriptions/status",
             BindPrescriptionRoute(routes, &PrescriptionRoutes::Status));
  mux.Handle("POST /api/v1/prescriptions/assignment-preview",
             BindPrescriptionRoute(routes, &PrescriptionRoutes::AssignmentPreview));
  mux.Handle("PUT /api/v1/prescriptions/assignment",
             BindPrescriptionRoute(routes, &PrescriptionRoutes::Assignment));
  mux.Handle("GET /api/v1/prescriptions/automation",
             BindPrescriptionRoute(routes, &PrescriptionRoutes::Automation));
  mux.Handle("GET /api/v1/prescriptions/auto-preview",
             BindPrescriptionRoute(routes, &PrescriptionRoutes::Preview));
}

}  // namespace kalvento::httpapi::prescriptions
