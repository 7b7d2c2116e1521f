// The prescription routes: the inbox, its stock check, confirm and close,
// the assignment to a shop order and the automatic acceptance's views.

#include "internal/httpapi/prescription_routes.h"

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/prescriptions/loading.h"
#include "internal/domain/prescriptions/request_error.h"
#include "internal/httpapi/order_mail.h"
#include "internal/httpapi/order_routes.h"
#include "internal/httpapi/response/instant.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/route_faults.h"
#include "internal/httpapi/router.h"
#include "internal/httpapi/system_routes.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi {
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
  MailRequest mail;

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

struct PrescriptionLineView {
  std::string name;
  std::optional<std::string> quantity;

  static const jsonx::Fields<PrescriptionLineView>& JsonFields() {
    static const jsonx::Fields<PrescriptionLineView> fields{
        jsonx::Field<&PrescriptionLineView::name>("name"),
        jsonx::Field<&PrescriptionLineView::quantity>("quantity", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

struct PrescriptionRowView {
  std::string id;
  std::string name;
  std::string prescription_number;
  std::string order_number;
  std::string created_at;
  std::string customer_name;
  std::string doctor_name;
  bool prepaid = false;
  std::string status;
  bool status_pending = false;
  bool document_available = false;
  std::string telemediziner;
  std::string platform;
  std::vector<PrescriptionLineView> items;

  static const jsonx::Fields<PrescriptionRowView>& JsonFields() {
    using T = PrescriptionRowView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::id>("id"),
        jsonx::Field<&T::name>("name", jsonx::kOmitEmpty),
        jsonx::Field<&T::prescription_number>("prescriptionNumber", jsonx::kOmitEmpty),
        jsonx::Field<&T::order_number>("orderNumber", jsonx::kOmitEmpty),
        jsonx::Field<&T::created_at>("createdAt", jsonx::kOmitEmpty),
        jsonx::Field<&T::customer_name>("customerName", jsonx::kOmitEmpty),
        jsonx::Field<&T::doctor_name>("doctorName", jsonx::kOmitEmpty),
        jsonx::Field<&T::prepaid>("prepaid"),
        jsonx::Field<&T::status>("status"),
        jsonx::Field<&T::status_pending>("statusPending", jsonx::kOmitEmpty),
        jsonx::Field<&T::document_available>("documentAvailable"),
        jsonx::Field<&T::telemediziner>("telemediziner", jsonx::kOmitEmpty),
        jsonx::Field<&T::platform>("platform", jsonx::kOmitEmpty),
        jsonx::Field<&T::items>("items"),
    };
    return fields;
  }
};

struct PrescriptionListView {
  std::vector<std::string> actions;
  std::vector<PrescriptionRowView> rows;
  std::int64_t count = 0;

  static const jsonx::Fields<PrescriptionListView>& JsonFields() {
    static const jsonx::Fields<PrescriptionListView> fields{
        jsonx::Field<&PrescriptionListView::actions>("actions"),
        jsonx::Field<&PrescriptionListView::rows>("rows"),
        jsonx::Field<&PrescriptionListView::count>("count"),
    };
    return fields;
  }
};

struct PrescriptionItemVerdictView {
  std::int64_t position = 0;
  std::string name;
  std::string catalog_id;
  bool available = false;
  std::string reason;
  double requested_grams = 0;
  double available_grams = 0;

  static const jsonx::Fields<PrescriptionItemVerdictView>& JsonFields() {
    using T = PrescriptionItemVerdictView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::position>("position"),
        jsonx::Field<&T::name>("name"),
        jsonx::Field<&T::catalog_id>("catalogId", jsonx::kOmitEmpty),
        jsonx::Field<&T::available>("available"),
        jsonx::Field<&T::reason>("reason"),
        jsonx::Field<&T::requested_grams>("requestedGrams"),
        jsonx::Field<&T::available_grams>("availableGrams"),
    };
    return fields;
  }
};

struct PrescriptionCheckRowView {
  std::string prescription_id;
  bool found = false;
  std::string reason;
  std::vector<PrescriptionItemVerdictView> items;

  static const jsonx::Fields<PrescriptionCheckRowView>& JsonFields() {
    using T = PrescriptionCheckRowView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::prescription_id>("prescriptionId"),
        jsonx::Field<&T::found>("found"),
        jsonx::Field<&T::reason>("reason", jsonx::kOmitEmpty),
        jsonx::Field<&T::items>("items"),
    };
    return fields;
  }
};

struct PrescriptionCheckView {
  std::vector<PrescriptionCheckRowView> results;

  static const jsonx::Fields<PrescriptionCheckView>& JsonFields() {
    static const jsonx::Fields<PrescriptionCheckView> fields{
        jsonx::Field<&PrescriptionCheckView::results>("results"),
    };
    return fields;
  }
};

struct PrescriptionOutcomeView {
  std::string prescription_id;
  bool ok = false;
  std::string status;
  std::string reason;
  bool simulated = false;

  static const jsonx::Fields<PrescriptionOutcomeView>& JsonFields() {
    using T = PrescriptionOutcomeView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::prescription_id>("prescriptionId"),
        jsonx::Field<&T::ok>("ok"),
        jsonx::Field<&T::status>("status"),
        jsonx::Field<&T::reason>("reason"),
        jsonx::Field<&T::simulated>("simulated", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

struct PrescriptionOutcomesView {
  std::int64_t confirmed = 0;
  std::vector<PrescriptionOutcomeView> results;

  static const jsonx::Fields<PrescriptionOutcomesView>& JsonFields() {
    static const jsonx::Fields<PrescriptionOutcomesView> fields{
        jsonx::Field<&PrescriptionOutcomesView::confirmed>("confirmed"),
        jsonx::Field<&PrescriptionOutcomesView::results>("results"),
    };
    return fields;
  }
};

// Reason to count; written in bytewise key order.
using ReasonCountView = std::map<std::string, std::int64_t>;

struct PrescriptionAuditWindowView {
  std::int64_t hours = 0;
  std::int64_t found = 0;
  std::int64_t accepted = 0;
  ReasonCountView reasons;
  std::optional<response::Instant> last_run_at;

  static const jsonx::Fields<PrescriptionAuditWindowView>& JsonFields() {
    using T = PrescriptionAuditWindowView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::hours>("hours"),
        jsonx::Field<&T::found>("found"),
        jsonx::Field<&T::accepted>("accepted"),
        jsonx::Field<&T::reasons>("reasons"),
        jsonx::Field<&T::last_run_at>("lastRunAt", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

struct PrescriptionAuditEntryView {
  response::Instant at;
  std::int64_t found = 0;
  std::int64_t accepted = 0;
  ReasonCountView reasons;

  static const jsonx::Fields<PrescriptionAuditEntryView>& JsonFields() {
    using T = PrescriptionAuditEntryView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::at>("at"),
        jsonx::Field<&T::found>("found"),
        jsonx::Field<&T::accepted>("accepted"),
        jsonx::Field<&T::reasons>("reasons"),
    };
    return fields;
  }
};

struct PrescriptionAutomationView {
  bool enabled = false;
  bool running = false;
  bool blocked = false;
  std::string blocked_reason;
  PrescriptionAuditWindowView window;
  std::vector<PrescriptionAuditEntryView> entries;

  static const jsonx::Fields<PrescriptionAutomationView>& JsonFields() {
    using T = PrescriptionAutomationView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::enabled>("enabled"),
        jsonx::Field<&T::running>("running"),
        jsonx::Field<&T::blocked>("blocked"),
        jsonx::Field<&T::blocked_reason>("blockedReason", jsonx::kOmitEmpty),
        jsonx::Field<&T::window>("window"),
        jsonx::Field<&T::entries>("entries"),
    };
    return fields;
  }
};

struct PrescriptionPreviewRowView {
  std::string id;
  std::string name;
  std::string telemediziner;
  bool would_accept = false;
  std::string reason;

  static const jsonx::Fields<PrescriptionPreviewRowView>& JsonFields() {
    using T = PrescriptionPreviewRowView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::id>("id"),
        jsonx::Field<&T::name>("name"),
        jsonx::Field<&T::telemediziner>("telemediziner"),
        jsonx::Field<&T::would_accept>("wouldAccept"),
        jsonx::Field<&T::reason>("reason"),
    };
    return fields;
  }
};

struct PrescriptionPreviewView {
  std::vector<PrescriptionPreviewRowView> rows;
  std::int64_t would_accept = 0;

  static const jsonx::Fields<PrescriptionPreviewView>& JsonFields() {
    static const jsonx::Fields<PrescriptionPreviewView> fields{
        jsonx::Field<&PrescriptionPreviewView::rows>("rows"),
        jsonx::Field<&PrescriptionPreviewView::would_accept>("wouldAccept"),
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

ReasonCountView ReasonCountsOf(const rx::ReasonCounts& counts) {
  ReasonCountView out;
  for (const auto& [reason, n] : counts) out[reason.String()] = n;
  return out;
}

PrescriptionListView PrescriptionListViewOf(const std::vector<rx::Prescription>& all,
                                            const domain::workflow::Policy& policy) {
  PrescriptionListView view;
  view.actions = policy.prescription_inbox.actions;
  for (const rx::Prescription& p : all) {
    if (!policy.PrescriptionVisible(p.status.String())) continue;
    PrescriptionRowView row{
        .id = p.id,
        .name = p.name,
        .prescription_number = p.prescription_number,
        .order_number = p.order_number,
        .created_at = p.created_at,
        .customer_name = p.customer_name,
        .doctor_name = p.doctor_name,
        .prepaid = p.prepaid,
        .status = p.status.String(),
        .status_pending = p.status_pending,
        .document_available = !p.document_id.empty(),
        .telemediziner = p.telemediziner,
        .platform = p.platform,
        .items = {},
    };
    for (const rx::Item& item : p.products) {
      row.items.push_back(PrescriptionLineView{
          .name = item.name,
          .quantity = item.quantity.present ? std::optional(item.quantity.raw) : std::nullopt});
    }
    view.rows.push_back(std::move(row));
  }
  view.count = static_cast<std::int64_t>(view.rows.size());
  return view;
}

std::vector<PrescriptionCheckRowView> PrescriptionCheckRows(
    const std::vector<rx::PrescriptionCheck>& checks) {
  std::vector<PrescriptionCheckRowView> rows;
  for (const rx::PrescriptionCheck& check : checks) {
    PrescriptionCheckRowView row{.prescription_id = check.prescription_id,
                                 .found = check.found,
                                 .reason = check.reason.String(),
                                 .items = {}};
    for (const rx::ItemVerdict& v : check.items) {
      row.items.push_back(PrescriptionItemVerdictView{
          .position = v.position,
          .name = v.name,
          .catalog_id = v.catalog_id,
          .available = v.ok,
          .reason = v.reason.String(),
          .requested_grams = static_cast<double>(v.requested.Milligrams()) / 1000.0,
          .available_grams = static_cast<double>(v.available.Milligrams()) / 1000.0,
      });
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

PrescriptionOutcomesView PrescriptionOutcomesViewOf(const std::vector<rx::Outcome>& outcomes) {
  PrescriptionOutcomesView view;
  for (const rx::Outcome& o : outcomes) {
    if (o.ok && o.status == rx::kOutcomeConfirmed) ++view.confirmed;
    view.results.push_back(PrescriptionOutcomeView{.prescription_id = o.prescription_id,
                                                   .ok = o.ok,
                                                   .status = o.status,
                                                   .reason = o.reason.String(),
                                                   .simulated = o.simulated});
  }
  return view;
}

PrescriptionAutomationView PrescriptionAutomationViewOf(const rx::PrescriptionAutomationState& s,
                                                        std::int64_t hours, std::int64_t limit,
                                                        clock::Instant now) {
  PrescriptionAutomationView view;
  view.enabled = s.enabled;
  view.running = s.running;
  if (!s.enabled) {
    view.blocked = true;
  } else if (s.capabilities.test_mode) {
    view.blocked = true;
    view.blocked_reason = std::string(rx::kReasonTestMode);
  } else if (s.capabilities.mode != rx::kModeInterim) {
    view.blocked = true;
    view.blocked_reason = std::string(rx::kReasonSourceUnsupported);
  }
  const rx::AuditWindow window = rx::SummarizeAudit(s.entries, hours, now);
  view.window = PrescriptionAuditWindowView{
      .hours = window.hours,
      .found = window.found,
      .accepted = window.accepted,
      .reasons = ReasonCountsOf(window.reasons),
      .last_run_at = clock::IsZero(window.last_run_at)
                         ? std::nullopt
                         : std::optional(response::Instant(window.last_run_at)),
  };
  for (const rx::AuditEntry& e : rx::ListAuditEntries(s.entries, limit, rx::AuditPolicy{})) {
    view.entries.push_back(PrescriptionAuditEntryView{.at = response::Instant(e.at),
                                                      .found = e.found,
                                                      .accepted = e.accepted,
                                                      .reasons = ReasonCountsOf(e.reasons)});
  }
  return view;
}

// One customer mail choice: a left-out sendMail or sendBcc means mailed
// when mailing is the route's default, else not.
rx::MailOptions MailOptionsOf(const MailRequest& in, bool mail_by_default) {
  return rx::MailOptions{
      .policy = rx::MailPolicy{.to_customer = in.send_mail.value_or(mail_by_default),
                               .bcc_pharmacy = in.send_bcc.value_or(mail_by_default)},
      .template_id = in.mail_template_id,
      .subject = in.mail_subject,
      .text = in.mail_text,
  };
}

void WriteOutcomes(httpx::ResponseWriter& w, const std::vector<rx::Outcome>& outcomes) {
  for (const rx::Outcome& o : outcomes) {
    if (!o.cache_pending) continue;
    w.header().Set("X-Kalvento-Cache-Pending", "1");
    break;
  }
  response::JSON(w, 200, PrescriptionOutcomesViewOf(outcomes));
}

class PrescriptionRoutes {
 public:
  explicit PrescriptionRoutes(PrescriptionsDeps deps) : deps_(std::move(deps)) {}

  // The pharmacy of the request when the service is present; otherwise, or
  // without a pharmacy session, the refusal answered.
  std::optional<tenant::ID> Scope(httpx::ResponseWriter& w, const httpx::Request& r,
                                  bool present) const {
    if (!present) {
      response::Error(w, Unavailable());
      return std::nullopt;
    }
    return OrderTenant(w, r);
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
    response::JSON(w, 200, PrescriptionListViewOf(*all, *policy));
  }

  void Availability(httpx::ResponseWriter& w, httpx::Request& r) const {
    const std::optional<tenant::ID> tenant = Scope(w, r, deps_.inbox != nullptr);
    if (!tenant) return;
    PrescriptionIDsRequest in;
    if (!response::DecodeJSON(w, r, in)) return;
    errs::Result<std::vector<rx::PrescriptionCheck>> checks =
        deps_.inbox->Check(r.context, *tenant, in.prescription_ids);
    if (!checks) return response::Error(w, PrescriptionFault(checks.error()));
    response::JSON(w, 200, PrescriptionCheckView{PrescriptionCheckRows(*checks)});
  }

  void Confirm(httpx::ResponseWriter& w, httpx::Request& r) const {
    const std::optional<tenant::ID> tenant = Scope(w, r, deps_.inbox != nullptr);
    if (!tenant) return;
    PrescriptionConfirmRequest in;
    if (!response::DecodeJSON(w, r, in)) return;
    const MailRequest& mail = in.mail;
    if (!mail.Valid(w)) return;
    if (!WorkflowAction(w, r, *tenant, kActionAccept)) return;
    errs::Result<std::vector<rx::Outcome>> outcomes =
        deps_.inbox->Confirm(r.context, *tenant, in.prescription_ids, MailOptionsOf(mail, true));
    if (!outcomes) return response::Error(w, PrescriptionFault(outcomes.error()));
    WriteOutcomes(w, *outcomes);
  }

  void Status(httpx::ResponseWriter& w, httpx::Request& r) const {
    const std::optional<tenant::ID> tenant = Scope(w, r, deps_.inbox != nullptr);
    if (!tenant) return;
    PrescriptionStatusRequest in;
    if (!response::DecodeJSON(w, r, in)) return;
    const MailRequest& mail = in.mail;
    if (!mail.Valid(w)) return;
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
    WriteOutcomes(w, *outcomes);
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
      if (errs::Result<void> free = RefuseHeldElsewhere(*deps_.orders, r, *tenant, in.order_number);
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
    response::JSON(w, 200, PrescriptionAutomationViewOf(*state, *hours, *limit, deps_.Now()));
  }

  void Preview(httpx::ResponseWriter& w, httpx::Request& r) const {
    const std::optional<tenant::ID> tenant = Scope(w, r, deps_.preview != nullptr);
    if (!tenant) return;
    errs::Result<std::vector<rx::PreviewRow>> rows =
        deps_.preview->PreviewPrescriptions(r.context, *tenant);
    if (!rows) return response::Error(w, PrescriptionFault(rows.error()));
    PrescriptionPreviewView view;
    for (const rx::PreviewRow& row : *rows) {
      if (row.would_accept) ++view.would_accept;
      view.rows.push_back(PrescriptionPreviewRowView{.id = row.id,
                                                     .name = row.name,
                                                     .telemediziner = row.provider,
                                                     .would_accept = row.would_accept,
                                                     .reason = row.reason.String()});
    }
    response::JSON(w, 200, view);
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
  if (errs::Is(err, rx::kErrAssignmentUnavailable)) {
    return apperr::New("internal.unavailable").Wrap(err);
  }
  if (apperr::From(err)) return err;
  if (errs::As<rx::BoundaryFailure>(err)) return apperr::New("internal.unavailable").Wrap(err);
  if (const std::shared_ptr<const rx::RequestError> request = rx::FindRequestError(err)) {
    apperr::ParamMap params;
    if (apperr::FieldByName(request->field)) params["field"] = request->field;
    if (request->index >= 0) params["index"] = request->index;
    if (request->limit > 0) params["limit"] = request->limit;
    return apperr::New(request->code)
        .WithParams(SafeParams(params, "httpapi: prescription fault parameters were dropped"))
        .Wrap(err);
  }
  return err;
}

void RegisterPrescriptions(APIMux& mux, const PrescriptionsDeps& deps) {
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

}  // namespace kalvento::httpapi
