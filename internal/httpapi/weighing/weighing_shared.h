#pragma once

// What the weighing family's handlers share: the views, the access steps
// and the operator readers; the request records and their capture codec
// come from the weighing's own layer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "internal/domain/weighing/capture_request.h"
#include "internal/domain/weighing/record.h"
#include "internal/domain/weighing/service.h"
#include "internal/httpapi/response/instant.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/weighing/weighing_routes.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::httpapi::weighing {
// The request records and their codec live with the weighing's rules.
using domain::weighing::DecodeCaptureJSON;
using domain::weighing::WeighingCancelRequest;
using domain::weighing::WeighingCanonicalForm;
using domain::weighing::WeighingCompletionRequest;
using domain::weighing::WeighingInvalidParameter;
using domain::weighing::WeighingItemRequest;
using domain::weighing::WeighingMeasurementOf;
using domain::weighing::WeighingRecordRequest;
using domain::weighing::WeighingRequestDigest;

struct WeighingCustomerView {
  std::string first_name;
  std::string last_name;
  static const jsonx::Fields<WeighingCustomerView>& JsonFields();
};

struct WeighingCertificateView {
  std::string subject;
  std::string serial;
  static const jsonx::Fields<WeighingCertificateView>& JsonFields();
};

struct WeighingReleaseView {
  std::string signature_image;
  std::string type;
  std::string algorithm;
  std::string value;
  std::string signed_by;
  response::Instant signed_at;
  std::string container;
  std::optional<WeighingCertificateView> certificate;
  static const jsonx::Fields<WeighingReleaseView>& JsonFields();
};

struct WeighingComparisonView {
  std::string status;
  std::optional<double> target_grams;
  std::optional<double> measured_grams;
  std::optional<double> deviation_grams;
  double tolerance_grams = 0;
  std::optional<double> tolerance_percent;
  static const jsonx::Fields<WeighingComparisonView>& JsonFields();
};

struct WeighingRecordItemView {
  std::string name;
  std::optional<double> target_grams;
  std::optional<double> measured_grams;
  std::string batch_number;
  std::string batch_proposed;
  bool batch_deviates = false;
  std::string status;
  std::optional<double> tolerance_grams;
  static const jsonx::Fields<WeighingRecordItemView>& JsonFields();
};

struct WeighingRecordView {
  std::string order_number;
  std::int64_t revision = 0;
  response::Instant recorded_at;
  std::string op;
  std::string source;
  std::string kind;
  WeighingCustomerView customer;
  std::optional<double> measured_grams;
  WeighingComparisonView comparison;
  std::string packaging_material;
  std::string boveda;
  std::int64_t package_count = 0;
  std::string product_name;
  std::vector<WeighingRecordItemView> items;
  std::optional<WeighingReleaseView> release;
  static const jsonx::Fields<WeighingRecordView>& JsonFields();
};

struct WeighingRecordAnswer {
  WeighingRecordView record;
  bool recorded = false;
  bool simulated = false;
  bool release_permitted = false;
  bool status_change_permitted = false;
  std::optional<response::Problem> release_refusal;
  static const jsonx::Fields<WeighingRecordAnswer>& JsonFields();
};

// The record answer of a capture, with the capture's identity.
struct WeighingCaptureAnswer {
  WeighingRecordAnswer answer;
  std::string capture_id;
  std::string request_digest;
  bool committed = false;
  static const jsonx::Fields<WeighingCaptureAnswer>& JsonFields();
};

struct WeighingReleaseSummaryView {
  std::string type;
  std::string signed_by;
  response::Instant signed_at;
  static const jsonx::Fields<WeighingReleaseSummaryView>& JsonFields();
};

struct WeighingProtocolRow {
  std::int64_t revision_count = 0;
  std::string order_number;
  std::int64_t revision = 0;
  bool is_latest = false;
  std::string customer;
  std::optional<double> measured_grams;
  std::optional<double> target_grams;
  std::string status;
  std::string batch_number;
  std::string boveda;
  response::Instant recorded_at;
  bool released = false;
  std::optional<WeighingReleaseSummaryView> release;
  static const jsonx::Fields<WeighingProtocolRow>& JsonFields();
};

// Name tables of the views.
std::string_view WeighingKindName(domain::weighing::Kind kind);
std::string_view WeighingSourceName(domain::weighing::Source source);
std::string_view ToleranceStatusName(domain::weighing::ToleranceStatus status);
std::string_view ReleaseKindName(domain::weighing::ReleaseKind kind);

WeighingRecordView WeighingRecordViewOf(const domain::weighing::Record& record);
WeighingRecordAnswer WeighingRecordAnswerOf(bool simulated, const domain::weighing::Record& record);
WeighingProtocolRow WeighingProtocolRowOf(const domain::weighing::Summary& summary);

// The access steps; each gives the refusal the route answers.
// Begin: the service (and with need_completions the completions) must be
// configured, then the pharmacy of the session (OrderTenantOf's refusals).
errs::Result<tenant::ID> WeighingBegin(const httpx::Request& r, const WeighingDeps& deps,
                                       bool need_completions);
// The release service's refusal while the pharmacy rehearses, as its
// fault; asked before the release's proof is looked at.
errs::Result<void> RefuseRehearsal(const httpx::Request& r, const WeighingDeps& deps,
                                   const tenant::ID& tenant, std::string_view order);

// The operator: with a station token its member of staff, else the typed
// name.
errs::Result<domain::weighing::Operator> WeighingOperatorOf(const ctx::Context& c,
                                                            const WeighingDeps& deps,
                                                            const tenant::ID& tenant,
                                                            std::string_view typed,
                                                            std::string_view token);

// Captures (weighing_capture_routes.cc).
// The capture of a weight request: none without a captureId.
errs::Result<std::optional<domain::weighing::CaptureRequest>> WeighingCaptureRequestOf(
    const httpx::Request& r, const WeighingDeps& deps, const WeighingRecordRequest& in);
// True when answered: the stored result of the same capture, or a refusal;
// false for no receipt and for one whose follow-up is still outstanding.
bool ReplayCapture(httpx::ResponseWriter& w, const httpx::Request& r, const WeighingDeps& deps,
                   const tenant::ID& tenant, const domain::weighing::CaptureRequest& capture);
// 201 with the record answer (200 for a rehearsal, which creates nothing),
// or the capture answer with a capture.
void AnswerWeighing(httpx::ResponseWriter& w, bool simulated,
                    const std::optional<domain::weighing::CaptureRequest>& capture,
                    bool allow_deviation, const domain::weighing::Record& record);

void RegisterWeighingCaptures(chain::APIMux& mux, const WeighingDeps& deps);
void RegisterWeighingProtocols(chain::APIMux& mux, const WeighingDeps& deps);

}  // namespace kalvento::httpapi::weighing
