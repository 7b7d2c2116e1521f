// The filling station's loop: scanning an order and recording its weighing,
// optionally completing the order in the same step while the station holds
// it (the weighing domain's completion decides the order of record, status
// write and receipt). A status write that fails after the append leaves the
// weighing on record, which the answer says.

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/orders/order_error.h"
#include "internal/domain/orders/status.h"
#include "internal/domain/stations/locks.h"
#include "internal/domain/weighing/completion.h"
#include "internal/domain/weighing/error.h"
#include "internal/httpapi/body/media_type.h"
#include "internal/httpapi/chain/route_faults.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/tenant_scope.h"
#include "internal/httpapi/orders/order_routes.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/weighing/weighing_shared.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/killpoint/killpoint.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::httpapi::weighing {

namespace wg = ::kalvento::domain::weighing;
namespace {

namespace ord = domain::orders;

// 1 << 20 is 1,048,576 bytes. The bound applies only to the capture reader in DecodeWeight, which
// reads up to one byte more so that a body over the limit can be told from one that just fits.
inline constexpr std::size_t kMaxWeighingBody = 1 << 20;
// 24 hours in milliseconds, the upper end of the clamp in ConfirmationOf.
inline constexpr std::int64_t kMaxConfirmationAgeMs = 86'400'000;

// An absent or empty room is a valid request: ScanRoom reads it as Room::kNone, while an unknown
// word is refused.
struct WeighingScanRequest {
  std::string qr;
  std::string room;
  static const jsonx::Fields<WeighingScanRequest>& JsonFields() {
    using T = WeighingScanRequest;
    // A function-local static is built once, on the first call and under the language's
    // thread-safe initialisation, so the returned reference stays valid for later callers. The
    // view types below follow the same pattern.
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::qr>("qr"),
        jsonx::Field<&T::room>("room", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

// One position of the scanned order. target_grams stays unset when the item states no target, and
// tolerance_grams needs both a stated target and a non-zero tolerance, so an unset value is
// distinct from a real 0 g.
struct WeighingOrderItemView {
  std::string name;
  std::string pzn;
  std::string kind;
  std::optional<double> target_grams;
  std::optional<double> tolerance_grams;
  std::string batch_number;
  static const jsonx::Fields<WeighingOrderItemView>& JsonFields() {
    using T = WeighingOrderItemView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::name>("name"),
        jsonx::Field<&T::pzn>("pzn", jsonx::kOmitEmpty),
        jsonx::Field<&T::kind>("kind"),
        jsonx::Field<&T::target_grams>("targetGrams"),
        jsonx::Field<&T::tolerance_grams>("toleranceGrams"),
        jsonx::Field<&T::batch_number>("batchNumber", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

// total_grams is set exactly when complete is true; lines is filled in either case, so a reader
// can tell a target that is only partly known from an order without lines.
struct WeighingTargetView {
  std::optional<double> total_grams;
  bool complete = false;
  std::int64_t lines = 0;
  static const jsonx::Fields<WeighingTargetView>& JsonFields() {
    using T = WeighingTargetView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::total_grams>("totalGrams"),
        jsonx::Field<&T::complete>("complete"),
        jsonx::Field<&T::lines>("lines"),
    };
    return fields;
  }
};

// The two tolerance fields are independent: the grams need a complete target to be worked out
// from, the percentage does not. record is set exactly when already_recorded is true.
struct WeighingScanView {
  std::string order_number;
  WeighingCustomerView customer;
  std::string kind;
  std::vector<WeighingOrderItemView> items;
  WeighingTargetView target;
  std::optional<double> tolerance_grams;
  std::optional<double> tolerance_percent;
  bool already_recorded = false;
  std::optional<WeighingRecordView> record;
  static const jsonx::Fields<WeighingScanView>& JsonFields() {
    using T = WeighingScanView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::order_number>("orderNumber"),
        jsonx::Field<&T::customer>("customer"),
        jsonx::Field<&T::kind>("kind"),
        jsonx::Field<&T::items>("items"),
        jsonx::Field<&T::target>("target"),
        jsonx::Field<&T::tolerance_grams>("toleranceGrams"),
        jsonx::Field<&T::tolerance_percent>("tolerancePercent"),
        jsonx::Field<&T::already_recorded>("alreadyRecorded"),
        jsonx::Field<&T::record>("record"),
    };
    return fields;
  }
};

// Builds the scan answer without failing: whatever cannot be stated, such as a band without a
// tolerance or a total without a complete target, is left unset.
WeighingScanView WeighingScanViewOf(const std::optional<wg::Tolerance>& tolerance,
                                    const wg::ScanResult& scan) {
  // A zero tolerance counts as none, so no band of 0 g is shown. The order of the test matters,
  // since an empty optional must not be dereferenced.
  const bool set = tolerance && !tolerance->IsZero();
  WeighingScanView v;
  v.order_number = scan.order.number.String();
  v.customer = {scan.order.customer.first_name, scan.order.customer.last_name};
  v.kind = std::string(WeighingKindName(scan.order.Kind()));
  for (const wg::Item& item : scan.order.items) {
    WeighingOrderItemView iv;
    iv.name = item.name;
    iv.pzn = item.pzn;
    iv.kind = std::string(WeighingKindName(item.kind));
    if (item.target_stated) {
      iv.target_grams = item.target.Grams();
      if (set) iv.tolerance_grams = tolerance->Band(item.target).Grams();
    }
    iv.batch_number = item.batch_number;
    v.items.push_back(std::move(iv));
  }
  const wg::Target& target = scan.target;
  // A total over an incomplete target would stand for less than the order asks for, so it is
  // withheld and only the flag and the line count go out.
  if (target.Complete()) v.target.total_grams = target.Total().Grams();
  v.target.complete = target.Complete();
  v.target.lines = target.Lines();
  if (set && target.Complete()) v.tolerance_grams = tolerance->Band(target.Total()).Grams();
  // Permyriad are hundredths of a percent: 250 gives 2.5. The cast to double comes before the
  // division, because whole-number division would turn 250 into 2.
  if (set && tolerance->Permyriad() != 0) {
    v.tolerance_percent = static_cast<double>(tolerance->Permyriad()) / 100.0;
  }
  v.already_recorded = scan.existing.has_value();
  if (scan.existing) v.record = WeighingRecordViewOf(*scan.existing);
  return v;
}

// Matches the exact lower-case words. Two outcomes must stay apart: an empty word gives kNone and
// the scan goes on, while "Office" or any other unlisted word gives nullopt, which HandleScan
// answers as validation.malformed.
std::optional<wg::Room> ScanRoom(std::string_view word) {
  if (word.empty()) return wg::Room::kNone;
  if (word == "office") return wg::Room::kOffice;
  if (word == "filling") return wg::Room::kFilling;
  if (word == "shipping") return wg::Room::kShipping;
  if (word == "pickup") return wg::Room::kPickup;
  return std::nullopt;
}

void HandleScan(const WeighingDeps& deps, httpx::ResponseWriter& w, httpx::Request& r) {
  const errs::Result<tenant::ID> tenant = WeighingBegin(r, deps, false);
  if (!tenant) return response::Error(w, tenant.error());
  WeighingScanRequest in;
  // A false return means the refusal has already been written, so the handler must leave without
  // answering a second time.
  if (!response::DecodeJSON(w, r, in)) return;
  const std::optional<wg::Room> room = ScanRoom(in.room);
  if (!room) return response::Error(w, WeighingFault(wg::CodeError("validation.malformed")));
  errs::Result<wg::ScanResult> scan = deps.service->Scan(r.context, *tenant, in.qr, *room);
  if (!scan) return response::Error(w, WeighingFault(scan.error()));
  // A tolerance that cannot be read only hides the bands.
  std::optional<wg::Tolerance> tolerance;
  // Scanning does not depend on the completions service: where it is null, the tolerance stays
  // empty and the order is answered without bands.
  if (deps.completions) {
    if (errs::Result<wg::Tolerance> t = deps.completions->PharmacyTolerance(r.context, *tenant)) {
      tolerance = *t;
    }
  }
  response::JSON(w, 200, WeighingScanViewOf(tolerance, *scan));
}

// The weight request's body: strict JSON, or on a workstation's handler the
// capture body reader over at most 1 MiB. False when refused (answered).
bool DecodeWeight(httpx::ResponseWriter& w, httpx::Request& r, const WeighingDeps& deps,
                  WeighingRecordRequest& in) {
  // Without a capture device id the ordinary strict decoder does all the work, including its own
  // refusals; the steps below concern only a handler that has one.
  if (deps.capture_device_id.empty()) return response::DecodeJSON(w, r, in);
  errs::Result<std::string> media = body::ParseMediaType(r.header.Get("Content-Type"));
  // A header that cannot be parsed and a type other than JSON get the same refusal, before any of
  // the body is read.
  if (!media || *media != "application/json") {
    response::Error(w, apperr::New("request.unsupported_media_type"));
    return false;
  }
  // A request without a body is treated as empty text and left to the decoder to judge, which
  // keeps the null body from being dereferenced.
  errs::Result<std::string> bytes = r.body ? httpx::ReadAll(*r.body, kMaxWeighingBody + 1)
                                           : errs::Result<std::string>(std::string());
  // Starts out as a failure, so that a read error and an oversized body need no branch of their
  // own: only a decoder run on a body within the limit can replace it.
  errs::Result<void> decoded = errs::Fail(apperr::Invalid("request.invalid_parameter"));
  if (bytes && bytes->size() <= kMaxWeighingBody) decoded = DecodeCaptureJSON(*bytes, in);
  // The raw text can carry the station token, so it is wiped whether or not decoding succeeded.
  // This has to stay ahead of the returns below, and nothing may read the buffer afterwards.
  if (bytes) ossl::Wipe(*bytes);
  if (!decoded) {
    response::Error(w, apperr::Invalid("request.invalid_parameter"));
    return false;
  }
  return true;
}

// Takes the time of confirmation in one of two forms: an age counted back from now, or the instant
// in confirmed_at. When the request carries both, the age wins and confirmed_at is ignored.
errs::Result<wg::Confirmation> ConfirmationOf(const wg::Operator& op, clock::Instant now,
                                              const wg::Measurement& m,
                                              const WeighingRecordRequest& in) {
  if (in.confirmed_age_ms) {
    // Every negative age gives no instant alike; held to -1 so that the count
    // fits in nanoseconds.
    const std::int64_t age =
        std::clamp(*in.confirmed_age_ms, std::int64_t{-1}, kMaxConfirmationAgeMs);
    return wg::ConfirmedAgo(op, now, std::chrono::milliseconds(age), m);
  }
  return wg::ConfirmedBy(op, in.confirmed_at.Time(), m);
}

// The positions of a weight request. Where the weighing has a weight, every
// position listed must carry its own: a position left out would be filed
// with its weight missing and the total standing for less than was weighed.
errs::Result<std::vector<wg::ItemCapture>> ItemCapturesOf(
    const std::vector<WeighingItemRequest>& items, const wg::Measurement& measurement) {
  // Out-of-range weights are gathered over all positions and refused together, whereas the check
  // for missing weights further down stops at the first one it finds.
  apperr::ValidationError faults = apperr::NewValidation();
  std::vector<wg::ItemCapture> out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const WeighingItemRequest& item = items[i];
    // measured_set, not the mass, tells whether a weight was given; a position without one keeps
    // an empty mass that must not be read as a weighed 0 g.
    wg::ItemCapture capture{.measured = {},
                            .measured_set = false,
                            .batch_number = item.batch_number,
                            .batch_proposed = item.batch_proposed};
    if (item.measured_grams) {
      errs::Result<wg::Mass> mass = wg::MassIn(wg::Unit::kGram, *item.measured_grams);
      if (!mass) {
        // Positions are counted from 1 in the answer: the item at index 0 is reported as position
        // 1.
        faults.AddWithParams(*apperr::FieldByName("measuredGrams"), "validation.out_of_range",
                             apperr::MustParams({{"position", static_cast<std::int64_t>(i + 1)}}));
        // Skipping the push leaves out shorter than items, so the indexes no longer match. That
        // does no harm only because any collected fault returns before out is used.
        continue;
      }
      capture.measured = *mass;
      capture.measured_set = true;
    }
    out.push_back(std::move(capture));
  }
  if (std::optional<apperr::Error> failed = faults.Err()) return errs::Fail(*failed);
  // From here out has one entry for each item in the same order, so i + 1 again names the position
  // in the request. Without a weight on the weighing, positions may go on unweighed, and an empty
  // list passes either way.
  if (measurement.HasWeight()) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (out[i].measured_set) continue;
      return errs::Fail(
          apperr::New("weighing.position_unweighed")
              .WithParams(apperr::MustParams({{"position", static_cast<std::int64_t>(i + 1)}})));
    }
  }
  return out;
}

// The package count as the record keeps it; a count it cannot keep reads
// as negative, which the weighing service refuses as malformed.
int PackageCountOf(std::int64_t count) {
  // The range is tested before the narrowing cast, since a cast alone could turn a huge count into
  // a plausible one: with a 32-bit int, 4,294,967,297 would become 1. Zero is kept as zero.
  if (count < 0 || count > std::numeric_limits<int>::max()) return -1;
  return static_cast<int>(count);
}

// A completion's refusal: a station holding the order elsewhere as its
// lock fault, order errors by the order routes' translation, everything
// else by the weighing family's.
errs::Error CompletionFault(const errs::Error& err) {
  // The lock test comes first, so a held order is reported as such before the other translations
  // are tried.
  if (errs::As<domain::stations::LockError>(err)) return orders::LockRefusal(err);
  // An error that carries a weighing fault stays with the weighing family even if an order error
  // can also be found in it.
  if (!wg::FaultOf(err) && ord::FindError(err)) return orders::OrderFault(err);
  return WeighingFault(err);
}

// The fault of a status write that failed after the weighing was appended,
// telling that the weighing stays recorded and under which revision.
errs::Error RecordedButNotCompleted(const wg::EffectError& failure) {
  // Only the first cause is translated, and front() relies on the failure carrying at least one.
  const errs::Error translated = CompletionFault(failure.Causes().front());
  std::optional<apperr::Error> fault = apperr::From(translated);
  // A translation that yields no application error is wrapped as an internal one, so that the
  // recorded marker and the revision still reach the client.
  if (!fault) fault = apperr::Internal(translated);
  apperr::ParamMap map;
  // The fault's own parameters are kept as the base; the two keys added below replace any of the
  // same name.
  if (fault->params()) map = fault->params()->entries();
  map["weighingRecorded"] = true;
  map["revision"] = static_cast<std::int64_t>(failure.record().revision);
  // The fault keeps its own cause: wrapping the failure that carries it
  // would name its code twice in the log.
  return fault->WithParams(
      chain::SafeParams(map, "httpapi: weighing error parameters were dropped"));
}

// The completion of a weight request (none when the request asks none):
// the mail, the status and the filling room's permission are refused here,
// before the weighing service records anything.
errs::Result<std::optional<wg::Completion>> CompletionOf(
    const httpx::Request& r, const orders::OrdersDeps* orders, const tenant::ID& tenant,
    const std::optional<WeighingCompletionRequest>& completion) {
  // An empty result is a success here, not a refusal: the weighing is then recorded without
  // touching the order's status, and the order dependencies are not needed.
  if (!completion) return std::optional<wg::Completion>();
  if (orders == nullptr || !orders->source) return errs::Fail(chain::Unavailable());
  const orders::MailRequest mail{.send_mail = completion->send_mail,
                                 .send_bcc = completion->send_bcc,
                                 .mail_template_id = completion->mail_template_id,
                                 .mail_subject = completion->mail_subject,
                                 .mail_text = completion->mail_text};
  // The mail is checked ahead of the status, so a request wrong in both is answered for its mail.
  KV_TRY(mail.Check());
  errs::Result<ord::Status> target = ord::ParseStatus(completion->status);
  if (!target) return errs::Fail(orders::OrderFault(target.error()));
  KV_ASSIGN_OR_RETURN(const bool skip_intake,
                      orders::IntakeSkipOf(r, *orders, tenant, "filling", *target));
  // The release requirement is fixed to true here and cannot be switched off by the request;
  // skipping the intake depends on what IntakeSkipOf granted for the filling room and this target
  // status.
  return std::optional<wg::Completion>(wg::Completion{
      .target = *target,
      .options = mail.OrderWrite("").Options({}, /*require_release=*/true, skip_intake),
  });
}

// Runs all its checks ahead of Record, so a refusal from any of them leaves no new weighing
// behind. Several steps use the results of earlier ones: the confirmation needs the operator and
// the measurement, the positions need the measurement.
void HandleWeight(const WeighingDeps& deps, httpx::ResponseWriter& w, httpx::Request& r) {
  const errs::Result<tenant::ID> tenant = WeighingBegin(r, deps, true);
  if (!tenant) return response::Error(w, tenant.error());
  WeighingRecordRequest in;
  if (!DecodeWeight(w, r, deps, in)) return;
  errs::Result<wg::OrderNumber> order = wg::ParseOrderNumber(in.order_number);
  if (!order) return response::Error(w, WeighingFault(order.error()));
  errs::Result<wg::Measurement> measurement = WeighingMeasurementOf(in);
  if (!measurement) return response::Error(w, WeighingFault(measurement.error()));
  errs::Result<wg::Operator> op =
      WeighingOperatorOf(r.context, deps, *tenant, in.op, in.station_token);
  if (!op) return response::Error(w, WeighingFault(op.error()));
  // The instant comes from the weighing service's own clock, and a confirmation age is counted
  // back from it.
  const clock::Instant now = deps.service->Now();
  errs::Result<wg::Confirmation> confirmation = ConfirmationOf(*op, now, *measurement, in);
  if (!confirmation) {
    // The order number is attached to the error before translation, since the confirmation is
    // built without knowing the order.
    return response::Error(w, WeighingFault(wg::WithOrder(confirmation.error(), order->String())));
  }
  errs::Result<std::optional<wg::CaptureRequest>> capture = WeighingCaptureRequestOf(r, deps, in);
  if (!capture) return response::Error(w, WeighingFault(capture.error()));
  // When ReplayCapture returns true the request is finished: the positions and the completion are
  // not looked at and Record is not called. It must therefore stay ahead of both.
  if (*capture && ReplayCapture(w, r, deps, *tenant, **capture)) return;
  errs::Result<std::vector<wg::ItemCapture>> items = ItemCapturesOf(in.items, *measurement);
  if (!items) return response::Error(w, items.error());
  const wg::RecordRequest request{.order = *order,
                                  .capture = *capture,
                                  .confirmation = *confirmation,
                                  .replace = in.allow_replace,
                                  .packmittel = in.packaging_material,
                                  .boveda = in.boveda,
                                  .package_count = PackageCountOf(in.package_count),
                                  .product_name = in.product_name,
                                  .items = std::move(*items)};
  // Borrowed from deps and possibly null. A plain weighing works without it; CompletionOf refuses
  // only a request that asks for completion.
  const orders::OrdersDeps* orders = deps.orders.get();
  errs::Result<std::optional<wg::Completion>> completion =
      CompletionOf(r, orders, *tenant, in.completion);
  if (!completion) return response::Error(w, completion.error());
  // Stays empty where no locks are configured. It is looked up whether or not a completion was
  // asked for, and handed to Record along with the request.
  std::optional<domain::stations::Holder> station;
  if (orders != nullptr && orders->locks)
    station = orders::HolderOf(*orders, r.context, *tenant, "filling");
  errs::Result<wg::Completed> done = deps.completions->Record(
      r.context, *tenant,
      wg::CompletionRequest{
          .record = request, .completion = std::move(*completion), .station = std::move(station)});
  if (!done) {
    // Must be tested before the general translation: CompletionFault would answer the cause alone
    // and lose the news that the weighing is on record.
    if (const auto failed = errs::As<wg::EffectError>(done.error())) {
      return response::Error(w, RecordedButNotCompleted(*failed));
    }
    return response::Error(w, CompletionFault(done.error()));
  }
  // Headers have to be set before AnswerWeighing writes the response.
  if (done->cache_pending) w.header().Set("X-Kalvento-Cache-Pending", "1");
  // At this point Record has succeeded but the client has heard nothing, so a stop here separates
  // the stored outcome from its answer.
  killpoint::Reached("weighing: before the answer");
  AnswerWeighing(w, done->rehearsal, *capture, done->allow_deviation, done->record);
}

}  // namespace

// Each handler keeps its own copy of deps, so the routes do not rely on the caller's object
// outliving this call.
void RegisterWeighing(chain::APIMux& mux, WeighingDeps deps) {
  mux.Handle("POST /api/v1/scan",
             [deps](httpx::ResponseWriter& w, httpx::Request& r) { HandleScan(deps, w, r); });
  mux.Handle("POST /api/v1/scan/weight",
             [deps](httpx::ResponseWriter& w, httpx::Request& r) { HandleWeight(deps, w, r); });
  RegisterWeighingCaptures(mux, deps);
  RegisterWeighingProtocols(mux, deps);
}

}  // namespace kalvento::httpapi::weighing
