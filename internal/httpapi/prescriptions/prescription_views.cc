// The JSON answers of the prescription routes: the inbox with its lines and
// the automatic acceptance's verdicts, the stock check, the outcomes of the
// writes, the automation's state with its audit and the preview.

#include "internal/httpapi/prescriptions/prescription_views.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/httpapi/response/instant.h"
#include "internal/httpapi/response/json.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::httpapi::prescriptions {
namespace {

namespace rx = domain::prescriptions;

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

}  // namespace

void WritePrescriptionOutcomes(httpx::ResponseWriter& w, const std::vector<rx::Outcome>& outcomes) {
  for (const rx::Outcome& o : outcomes) {
    if (!o.cache_pending) continue;
    w.header().Set("X-Kalvento-Cache-Pending", "1");
    break;
  }
  response::JSON(w, 200, PrescriptionOutcomesViewOf(outcomes));
}

void WritePrescriptionList(httpx::ResponseWriter& w, const std::vector<rx::Prescription>& all,
                           const domain::workflow::Policy& policy) {
  response::JSON(w, 200, PrescriptionListViewOf(all, policy));
}

void WritePrescriptionChecks(httpx::ResponseWriter& w,
                             const std::vector<rx::PrescriptionCheck>& checks) {
  response::JSON(w, 200, PrescriptionCheckView{PrescriptionCheckRows(checks)});
}

void WritePrescriptionAutomation(httpx::ResponseWriter& w,
                                 const rx::PrescriptionAutomationState& state, std::int64_t hours,
                                 std::int64_t limit, clock::Instant now) {
  response::JSON(w, 200, PrescriptionAutomationViewOf(state, hours, limit, now));
}

void WritePrescriptionPreview(httpx::ResponseWriter& w, const std::vector<rx::PreviewRow>& rows) {
  PrescriptionPreviewView view;
  for (const rx::PreviewRow& row : rows) {
    if (row.would_accept) ++view.would_accept;
    view.rows.push_back(PrescriptionPreviewRowView{.id = row.id,
                                                   .name = row.name,
                                                   .telemediziner = row.provider,
                                                   .would_accept = row.would_accept,
                                                   .reason = row.reason.String()});
  }
  response::JSON(w, 200, view);
}

}  // namespace kalvento::httpapi::prescriptions
