#include "internal/domain/weighing/local_weighing_request.h"

#include <optional>
#include <string>
#include <utility>

#include "internal/domain/weighing/error.h"
#include "internal/domain/weighing/fault.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/ossl/sha256.h"

namespace kalvento::domain::weighing {
namespace {

inline constexpr std::size_t kMaxBody = 1 << 20;
inline constexpr std::size_t kDigestLength = 64;

errs::Error InvalidLocalRequest() { return apperr::Invalid("request.invalid_parameter"); }
errs::Error TooLarge() { return apperr::New("request.body_too_large"); }
errs::Error Unusable() { return apperr::New("internal.unavailable"); }

bool LowerHex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The members of a capture answer this side reads; others are ignored.
struct CaptureOutcomeAnswer {
  std::string capture_id;
  std::string request_digest;
  std::optional<bool> committed;
  std::optional<bool> recorded;
  std::optional<bool> simulated;
  jsonx::Raw record;
  static const jsonx::Fields<CaptureOutcomeAnswer>& JsonFields() {
    using T = CaptureOutcomeAnswer;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::capture_id>("captureId"),
        jsonx::Field<&T::request_digest>("requestDigest"),
        jsonx::Field<&T::committed>("committed"),
        jsonx::Field<&T::recorded>("recorded"),
        jsonx::Field<&T::simulated>("simulated"),
        jsonx::Field<&T::record>("record"),
    };
    return fields;
  }
};

struct CaptureOutcomeRecord {
  std::string order_number;
  std::int64_t revision = 0;
  jsonx::OffsetInstant recorded_at;
  std::string op;
  std::string source;
  std::optional<double> measured_grams;
  static const jsonx::Fields<CaptureOutcomeRecord>& JsonFields() {
    using T = CaptureOutcomeRecord;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::order_number>("orderNumber"),
        jsonx::Field<&T::revision>("revision"),
        jsonx::Field<&T::recorded_at>("recordedAt"),
        jsonx::Field<&T::op>("operator"),
        jsonx::Field<&T::source>("source"),
        jsonx::Field<&T::measured_grams>("measuredGrams"),
    };
    return fields;
  }
};

struct CancellationAnswer {
  std::string capture_id;
  std::string request_digest;
  std::optional<bool> committed;
  std::optional<bool> cancelled;
  static const jsonx::Fields<CancellationAnswer>& JsonFields() {
    using T = CancellationAnswer;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::capture_id>("captureId"),
        jsonx::Field<&T::request_digest>("requestDigest"),
        jsonx::Field<&T::committed>("committed"),
        jsonx::Field<&T::cancelled>("cancelled"),
    };
    return fields;
  }
};

template <class T>
bool DecodeAnswer(std::string_view text, T& out, bool strict) {
  jsonx::DecodeOptions options = strict ? jsonx::DecodeOptions::Strict() : jsonx::DecodeOptions();
  options.duplicates = jsonx::Duplicates::kRefuseIgnoringCase;
  return jsonx::Decode(text, out, options).has_value();
}

}  // namespace

errs::Result<LocalWeighingRequest> DecodeLocalWeighingRequest(std::string_view body) {
  if (body.size() > kMaxBody) return errs::Fail(TooLarge());
  LocalWeighingRequest out;
  if (!DecodeCaptureJSON(body, out.request) || !out.request.capture_id.empty()) {
    return errs::Fail(InvalidLocalRequest());
  }
  errs::Result<Measurement> measurement = WeighingMeasurementOf(out.request);
  if (!measurement) return errs::Fail(WeighingFault(measurement.error()));
  if (auto order = ParseOrderNumber(out.request.order_number); !order) {
    return errs::Fail(WeighingFault(order.error()));
  }
  errs::Result<std::string> form = WeighingCanonicalForm(out.request);
  if (!form || form->size() + kDigestLength > kMaxBody) return errs::Fail(TooLarge());
  WeighingRecordRequest intent = out.request;
  intent.confirmed_at = jsonx::OffsetInstant();
  intent.confirmed_age_ms.reset();
  errs::Result<std::string> intent_form = WeighingCanonicalForm(intent);
  if (!intent_form) return errs::Fail(TooLarge());
  out.intent_digest = encoding::EncodeHex(ossl::SHA256(*intent_form));
  ossl::Wipe(*intent_form);
  out.body = std::move(*form);
  out.measurement = *measurement;
  out.order_number = out.request.order_number;
  return out;
}

errs::Result<std::pair<std::string, std::string>> LocalWeighingRequest::CaptureBody(
    std::string_view capture_id) const {
  if (!LowerHex(capture_id, 32) || measurement.Source() != Source::kScale) {
    return errs::Fail(InvalidLocalRequest());
  }
  WeighingRecordRequest captured = request;
  captured.capture_id = std::string(capture_id);
  errs::Result<std::string> form = WeighingCanonicalForm(captured);
  if (!form || form->size() > kMaxBody) return errs::Fail(TooLarge());
  KV_ASSIGN_OR_RETURN(std::string digest, WeighingCaptureDigest(*form));
  return std::make_pair(std::move(*form), std::move(digest));
}

errs::Result<std::string> WeighingCaptureDigest(std::string_view body) {
  WeighingRecordRequest in;
  KV_TRY(DecodeCaptureJSON(body, in));
  if (in.source != "scale" || !LowerHex(in.capture_id, 32))
    return errs::Fail(InvalidLocalRequest());
  return WeighingRequestDigest(in);
}

bool MatchLocalWeighingCapture(std::string_view body, std::string_view capture_id,
                               std::string_view order_number, const Measurement& measurement) {
  WeighingRecordRequest in;
  if (!DecodeCaptureJSON(body, in)) return false;
  if (in.capture_id != capture_id || in.order_number != order_number) return false;
  errs::Result<Measurement> read = WeighingMeasurementOf(in);
  return read && *read == measurement;
}

errs::Result<std::pair<bool, bool>> LocalCaptureOutcome(std::string_view answer,
                                                        std::string_view capture_id,
                                                        std::string_view digest,
                                                        std::string_view order_number, Mass mass) {
  CaptureOutcomeAnswer a;
  if (!DecodeAnswer(answer, a, false)) return errs::Fail(Unusable());
  if (a.capture_id != capture_id || a.request_digest != digest) return errs::Fail(Unusable());
  if (!a.committed || !a.recorded || !a.simulated || a.record.empty() || a.record.text == "null") {
    return errs::Fail(Unusable());
  }
  if (*a.recorded != *a.committed || *a.simulated == *a.committed) return errs::Fail(Unusable());
  CaptureOutcomeRecord record;
  if (!DecodeAnswer(a.record.text, record, false)) return errs::Fail(Unusable());
  if (record.order_number != order_number || record.source != "scale" || !record.measured_grams ||
      record.recorded_at.Time() == clock::Instant() || record.op.empty()) {
    return errs::Fail(Unusable());
  }
  if (*a.committed ? record.revision <= 0 : record.revision != 0) return errs::Fail(Unusable());
  errs::Result<Mass> read = MassIn(Unit::kGram, *record.measured_grams);
  if (!read || *read != mass) return errs::Fail(Unusable());
  return std::make_pair(*a.committed, *a.simulated);
}

bool LocalCaptureCancelled(std::string_view answer, std::string_view capture_id,
                           std::string_view digest) {
  CancellationAnswer a;
  if (!DecodeAnswer(answer, a, true)) return false;
  return a.capture_id == capture_id && a.request_digest == digest && a.committed && !*a.committed &&
         a.cancelled && *a.cancelled;
}

}  // namespace kalvento::domain::weighing
