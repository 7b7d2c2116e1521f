// The weighing family's frame: its views, its fault translation, the access
// steps every handler starts with, and the readers of a weighing request's
// measurement and operator.

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/staff/station_operators.h"
#include "internal/domain/weighing/error.h"
#include "internal/httpapi/chain/route_faults.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/weighing/weighing_shared.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::weighing {

namespace wg = ::kalvento::domain::weighing;

// Each JsonFields table pairs a member with the key it has on the wire. Renaming a C++ member
// leaves the JSON unchanged, while editing the quoted string changes what clients see, so a new
// member stays out of the answers until it is listed here.
const jsonx::Fields<WeighingCustomerView>& WeighingCustomerView::JsonFields() {
  using T = WeighingCustomerView;
  // A function-local static is built on the first call, once even with concurrent handlers, and
  // lives until the program ends. That is why the reference returned below stays valid for callers
  // that keep it.
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::first_name>("firstName"),
      jsonx::Field<&T::last_name>("lastName"),
  };
  return fields;
}

const jsonx::Fields<WeighingCertificateView>& WeighingCertificateView::JsonFields() {
  using T = WeighingCertificateView;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::subject>("subject"),
      jsonx::Field<&T::serial>("serial"),
  };
  return fields;
}

const jsonx::Fields<WeighingReleaseView>& WeighingReleaseView::JsonFields() {
  using T = WeighingReleaseView;
  // The drawing, the container and the certificate depend on the kind of release and carry
  // kOmitEmpty; the other keys describe the signature itself and are listed without it.
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::signature_image>("signatureImage", jsonx::kOmitEmpty),
      jsonx::Field<&T::type>("type"),
      jsonx::Field<&T::algorithm>("algorithm"),
      jsonx::Field<&T::value>("value"),
      jsonx::Field<&T::signed_by>("signedBy"),
      jsonx::Field<&T::signed_at>("signedAt"),
      jsonx::Field<&T::container>("container", jsonx::kOmitEmpty),
      jsonx::Field<&T::certificate>("certificate", jsonx::kOmitEmpty),
  };
  return fields;
}

const jsonx::Fields<WeighingComparisonView>& WeighingComparisonView::JsonFields() {
  using T = WeighingComparisonView;
  // Target, measured and deviation are optionals without kOmitEmpty, unlike the percentage.
  // ComparisonViewOf decides by status which of them hold a number.
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::status>("status"),
      jsonx::Field<&T::target_grams>("targetGrams"),
      jsonx::Field<&T::measured_grams>("measuredGrams"),
      jsonx::Field<&T::deviation_grams>("deviationGrams"),
      jsonx::Field<&T::tolerance_grams>("toleranceGrams"),
      jsonx::Field<&T::tolerance_percent>("tolerancePercent", jsonx::kOmitEmpty),
  };
  return fields;
}

const jsonx::Fields<WeighingRecordItemView>& WeighingRecordItemView::JsonFields() {
  using T = WeighingRecordItemView;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::name>("name"),
      jsonx::Field<&T::target_grams>("targetGrams"),
      jsonx::Field<&T::measured_grams>("measuredGrams"),
      jsonx::Field<&T::batch_number>("batchNumber", jsonx::kOmitEmpty),
      jsonx::Field<&T::batch_proposed>("batchProposed", jsonx::kOmitEmpty),
      jsonx::Field<&T::batch_deviates>("batchDeviates"),
      jsonx::Field<&T::status>("status", jsonx::kOmitEmpty),
      jsonx::Field<&T::tolerance_grams>("toleranceGrams", jsonx::kOmitEmpty),
  };
  return fields;
}

const jsonx::Fields<WeighingRecordView>& WeighingRecordView::JsonFields() {
  using T = WeighingRecordView;
  // The member is called op because operator is a C++ keyword; the wire key keeps the full word.
  // The release has no kOmitEmpty here, whereas the protocol row's release has it.
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::order_number>("orderNumber"),
      jsonx::Field<&T::revision>("revision"),
      jsonx::Field<&T::recorded_at>("recordedAt"),
      jsonx::Field<&T::op>("operator"),
      jsonx::Field<&T::source>("source"),
      jsonx::Field<&T::kind>("kind"),
      jsonx::Field<&T::customer>("customer"),
      jsonx::Field<&T::measured_grams>("measuredGrams"),
      jsonx::Field<&T::comparison>("comparison"),
      jsonx::Field<&T::packaging_material>("packagingMaterial", jsonx::kOmitEmpty),
      jsonx::Field<&T::boveda>("boveda", jsonx::kOmitEmpty),
      jsonx::Field<&T::package_count>("packageCount", jsonx::kOmitEmpty),
      jsonx::Field<&T::product_name>("productName", jsonx::kOmitEmpty),
      jsonx::Field<&T::items>("items"),
      jsonx::Field<&T::release>("release"),
  };
  return fields;
}

const jsonx::Fields<WeighingRecordAnswer>& WeighingRecordAnswer::JsonFields() {
  using T = WeighingRecordAnswer;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::record>("record"),
      jsonx::Field<&T::recorded>("recorded"),
      jsonx::Field<&T::simulated>("simulated"),
      jsonx::Field<&T::release_permitted>("releasePermitted"),
      jsonx::Field<&T::status_change_permitted>("statusChangePermitted"),
      jsonx::Field<&T::release_refusal>("releaseRefusal", jsonx::kOmitEmpty),
  };
  return fields;
}

const jsonx::Fields<WeighingCaptureAnswer>& WeighingCaptureAnswer::JsonFields() {
  using T = WeighingCaptureAnswer;
  // Embed takes no key of its own: the record answer's fields join this object beside captureId,
  // requestDigest and committed, instead of sitting in a nested object.
  static const jsonx::Fields<T> fields{
      jsonx::Embed<&T::answer>(),
      jsonx::Field<&T::capture_id>("captureId"),
      jsonx::Field<&T::request_digest>("requestDigest"),
      jsonx::Field<&T::committed>("committed"),
  };
  return fields;
}

const jsonx::Fields<WeighingReleaseSummaryView>& WeighingReleaseSummaryView::JsonFields() {
  using T = WeighingReleaseSummaryView;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::type>("type"),
      jsonx::Field<&T::signed_by>("signedBy"),
      jsonx::Field<&T::signed_at>("signedAt"),
  };
  return fields;
}

const jsonx::Fields<WeighingProtocolRow>& WeighingProtocolRow::JsonFields() {
  using T = WeighingProtocolRow;
  // The revision count carries kOmitEmpty and defaults to 0, while the revision itself is listed
  // without the flag.
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::revision_count>("revisionCount", jsonx::kOmitEmpty),
      jsonx::Field<&T::order_number>("orderNumber"),
      jsonx::Field<&T::revision>("revision"),
      jsonx::Field<&T::is_latest>("isLatest"),
      jsonx::Field<&T::customer>("customer"),
      jsonx::Field<&T::measured_grams>("measuredGrams"),
      jsonx::Field<&T::target_grams>("targetGrams"),
      jsonx::Field<&T::status>("status"),
      jsonx::Field<&T::batch_number>("batchNumber", jsonx::kOmitEmpty),
      jsonx::Field<&T::boveda>("boveda", jsonx::kOmitEmpty),
      jsonx::Field<&T::recorded_at>("recordedAt"),
      jsonx::Field<&T::released>("released"),
      jsonx::Field<&T::release>("release", jsonx::kOmitEmpty),
  };
  return fields;
}

std::string_view WeighingKindName(wg::Kind kind) {
  // There is no default label, so a compiler with switch warnings can point here when an
  // enumerator is added. The unknown kind and a value outside the enum both leave the switch and
  // reach the final return.
  switch (kind) {
    case wg::Kind::kFlower:
      return "flower";
    case wg::Kind::kExtract:
      return "extract";
    case wg::Kind::kUnknown:
      break;
  }
  return "unknown";
}

// The returned view points at a string literal, so it outlives the call; callers copy it into a
// std::string only because the views own their text. The strings are wire values and must stay
// stable.
std::string_view WeighingSourceName(wg::Source source) {
  switch (source) {
    case wg::Source::kScale:
      return "scale";
    case wg::Source::kManual:
      return "manual";
    case wg::Source::kNotWeighed:
      return "not-weighed";
    case wg::Source::kSimulated:
      return "simulated";
    case wg::Source::kUnset:
      break;
  }
  return "unset";
}

// Shared by the record, its items and the protocol row, so a status reads the same in all three.
// An unevaluated status falls through to the last return.
std::string_view ToleranceStatusName(wg::ToleranceStatus status) {
  switch (status) {
    case wg::ToleranceStatus::kWithin:
      return "within";
    case wg::ToleranceStatus::kExceeded:
      return "exceeded";
    case wg::ToleranceStatus::kTargetUnknown:
      return "target-unknown";
    case wg::ToleranceStatus::kNotApplicable:
      return "not-applicable";
    case wg::ToleranceStatus::kNotEvaluated:
      break;
  }
  return "not-evaluated";
}

std::string_view ReleaseKindName(wg::ReleaseKind kind) {
  switch (kind) {
    case wg::ReleaseKind::kInternalRelease:
      return "internal-release";
    case wg::ReleaseKind::kQESHBA:
      return "qes-hba";
    case wg::ReleaseKind::kDrawn:
      return "drawn";
    case wg::ReleaseKind::kUnknown:
      break;
  }
  return "unknown";
}

namespace {

// The listed containers all return inside the switch, so the final name serves only a value
// without a case here.
std::string_view ContainerName(wg::ReleaseContainer container) {
  switch (container) {
    case wg::ReleaseContainer::kNone:
      return "";
    case wg::ReleaseContainer::kRawPKCS11:
      return "raw-pkcs11";
    case wg::ReleaseContainer::kSimulated:
      return "simulated";
    case wg::ReleaseContainer::kCAdES:
      return "cades";
  }
  return "unknown";
}

// Only these two statuses mean that a target and a measured weight were set against each other.
// Both the record view and the protocol row use this test to decide whether a target may be shown.
bool Compared(wg::ToleranceStatus s) {
  return s == wg::ToleranceStatus::kWithin || s == wg::ToleranceStatus::kExceeded;
}

// The status selects the numbers: within and exceeded fill target, measured and deviation, an
// unknown target fills the measured weight alone, and other statuses leave all three empty. A
// client therefore doesn't mistake a zero for a real weight.
WeighingComparisonView ComparisonViewOf(const wg::Comparison& c) {
  WeighingComparisonView v;
  v.status = std::string(ToleranceStatusName(c.status));
  if (Compared(c.status)) {
    v.target_grams = c.target.Grams();
    v.measured_grams = c.measured.Grams();
    v.deviation_grams = c.deviation.Grams();
  } else if (c.status == wg::ToleranceStatus::kTargetUnknown) {
    v.measured_grams = c.measured.Grams();
  }
  // Set for every status, since this view field is not optional. It is the tolerance applied to
  // the target, expressed in grams.
  v.tolerance_grams = c.tolerance.Band(c.target).Grams();
  // A permyriad is a hundredth of a percent, so 250 becomes 2.5. Dividing by 100.0 as a double
  // keeps the fraction. Zero leaves the optional empty, so no percentage is reported.
  if (c.tolerance.Permyriad() != 0) {
    v.tolerance_percent = static_cast<double>(c.tolerance.Permyriad()) / 100.0;
  }
  return v;
}

std::optional<WeighingReleaseView> ReleaseViewOf(const wg::Release& release) {
  // A zero release stands for a record not yet released; returning nullopt keeps a blank signature
  // from appearing as a real one.
  if (release.IsZero()) return std::nullopt;
  WeighingReleaseView v;
  if (release.drawing) v.signature_image = release.drawing->image;
  v.type = std::string(ReleaseKindName(release.kind));
  v.algorithm = release.algorithm;
  v.value = release.value;
  v.signed_by = release.signed_by;
  v.signed_at = response::Instant(release.signed_at);
  v.container = std::string(ContainerName(release.container));
  // Only subject and serial leave the domain certificate. The braces fill the view by position, so
  // their order must match the struct's declaration.
  if (release.certificate) {
    v.certificate =
        WeighingCertificateView{release.certificate->subject, release.certificate->serial};
  }
  return v;
}

}  // namespace

WeighingRecordView WeighingRecordViewOf(const wg::Record& record) {
  WeighingRecordView v;
  v.order_number = record.order.String();
  v.revision = record.revision;
  v.recorded_at = response::Instant(record.recorded_at);
  v.op = record.op.String();
  v.source = std::string(WeighingSourceName(record.source));
  v.kind = std::string(WeighingKindName(record.kind));
  v.customer = {record.customer.first_name, record.customer.last_name};
  // Without a weight the optional stays empty, which keeps "not weighed" distinct from a measured
  // 0 g.
  if (record.HasWeight()) v.measured_grams = record.measured.Grams();
  v.comparison = ComparisonViewOf(record.comparison);
  v.packaging_material = record.packmittel;
  v.boveda = record.boveda;
  v.package_count = record.package_count;
  v.product_name = record.product_name;
  v.items.reserve(record.items.size());
  for (const wg::RecordItem& item : record.items) {
    WeighingRecordItemView iv;
    iv.name = item.name;
    // The two flags, not the weights themselves, say whether a number was given. An item may thus
    // show a target without a measurement, or the reverse.
    if (item.target_stated) iv.target_grams = item.target.Grams();
    if (item.measured_set) iv.measured_grams = item.measured.Grams();
    iv.batch_number = item.batch_number;
    iv.batch_proposed = item.batch_proposed;
    iv.batch_deviates = item.BatchDeviates();
    // The item's comparison is worked out by the record at view time rather than read from the
    // item, so the view follows the record's own rules.
    const wg::Comparison c = record.CompareItem(item);
    // An unevaluated item keeps an empty status and no tolerance; both are marked kOmitEmpty in
    // the item's field table. The record's own comparison, by contrast, reports "not-evaluated" by
    // name.
    if (c.status != wg::ToleranceStatus::kNotEvaluated) {
      iv.status = std::string(ToleranceStatusName(c.status));
      iv.tolerance_grams = c.tolerance.Band(item.target).Grams();
    }
    // The item view is declared inside the loop, so moving it away is harmless: the next pass
    // starts with fresh defaults.
    v.items.push_back(std::move(iv));
  }
  v.release = ReleaseViewOf(record.release);
  return v;
}

// Builds the answer in one of three shapes: a rehearsal, a record that may be released, or a
// record whose release is refused. A refusal is data within the answer and does not make the
// weighing itself fail.
WeighingRecordAnswer WeighingRecordAnswerOf(bool simulated, const wg::Record& record) {
  WeighingRecordAnswer a;
  a.record = WeighingRecordViewOf(record);
  a.recorded = !simulated;
  a.simulated = simulated;
  // A rehearsal returns before the release check, so both permission flags keep their false
  // defaults. Its refusal passes through the same WeighingFault and Describe steps as a real one,
  // giving clients a single problem format.
  if (simulated) {
    a.release_refusal = response::Describe(
        WeighingFault(wg::CodeError("weighing.rehearsal", record.order.String())));
    return a;
  }
  if (errs::Result<void> check = wg::CheckRelease(record); !check) {
    a.release_refusal = response::Describe(WeighingFault(check.error()));
  } else {
    a.release_permitted = true;
  }
  // Copied after the check has settled the release flag; moved above it, this would always be
  // false.
  a.status_change_permitted = a.release_permitted;
  return a;
}

WeighingProtocolRow WeighingProtocolRowOf(const wg::Summary& s) {
  WeighingProtocolRow row;
  row.revision_count = s.revision_count;
  row.order_number = s.order;
  row.revision = s.revision;
  row.is_latest = s.is_latest;
  row.customer = std::string(textfold::TrimSpace(s.customer));
  // A measured weight is shown for three statuses, a target for only two: with an unknown target
  // the row still reports what was weighed. This matches the rule in ComparisonViewOf.
  if (Compared(s.status) || s.status == wg::ToleranceStatus::kTargetUnknown) {
    row.measured_grams = s.measured.Grams();
  }
  if (Compared(s.status)) row.target_grams = s.target.Grams();
  row.status = std::string(ToleranceStatusName(s.status));
  row.batch_number = s.batch_number;
  row.boveda = s.boveda;
  row.recorded_at = response::Instant(s.recorded_at);
  row.released = s.Released();
  // The summary is filled exactly when the released flag is set, so the two agree. It carries
  // kind, signer and time; the signature value and certificate appear only in the full record
  // view.
  if (row.released) {
    row.release =
        WeighingReleaseSummaryView{std::string(ReleaseKindName(s.release.kind)),
                                   s.release.signed_by, response::Instant(s.release.signed_at)};
  }
  return row;
}

errs::Result<tenant::ID> WeighingBegin(const httpx::Request& r, const WeighingDeps& deps,
                                       bool need_completions) {
  // Configuration is checked before the session's pharmacy is looked up. Missing completions count
  // only when the caller asks for them: with need_completions false, a null completions dependency
  // passes.
  if (!deps.service || (need_completions && !deps.completions))
    return errs::Fail(chain::Unavailable());
  return chain::OrderTenantOf(r);
}

errs::Result<void> RefuseRehearsal(const httpx::Request& r, const WeighingDeps& deps,
                                   const tenant::ID& tenant, std::string_view order) {
  // The service is dereferenced without a null check, so WeighingBegin must have succeeded first;
  // it also yields the tenant passed here.
  errs::Result<void> refused = deps.service->RefuseRehearsal(r.context, tenant, order);
  // The domain error is translated into the route's fault here, so a handler can answer with it
  // directly. An empty result means the pharmacy is not rehearsing and the release may go on.
  if (!refused) return errs::Fail(WeighingFault(refused.error()));
  return {};
}

errs::Result<wg::Operator> WeighingOperatorOf(const ctx::Context& c, const WeighingDeps& deps,
                                              const tenant::ID& tenant, std::string_view typed,
                                              std::string_view token) {
  // The macro returns early with the error when no name can be determined. The stations dependency
  // is lent as a raw pointer, so ownership stays with deps.
  KV_ASSIGN_OR_RETURN(const std::string name,
                      domain::staff::OperatorNameOf(c, deps.stations.get(), tenant, typed, token));
  // Names from a station token and typed names both pass through ParseOperator, so one set of
  // rules decides what counts as an operator.
  return wg::ParseOperator(name);
}

}  // namespace kalvento::httpapi::weighing
