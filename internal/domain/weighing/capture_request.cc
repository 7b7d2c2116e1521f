#include "internal/domain/weighing/capture_request.h"

#include <date/date.h>

#include <cmath>

#include "internal/domain/weighing/error.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::domain::weighing {
namespace {

inline constexpr std::size_t kMaxCaptureBody = 1 << 20;

apperr::Error InvalidCapture() { return apperr::Invalid("request.invalid_parameter"); }

template <class T>
errs::Result<void> DecodeCapture(std::string_view body, T& out) {
  if (body.size() > kMaxCaptureBody) return errs::Fail(InvalidCapture());
  const std::string_view trimmed = textfold::TrimSpace(body);
  if (trimmed.empty() || trimmed.front() != '{') return errs::Fail(InvalidCapture());
  if (!utf8::Valid(body)) return errs::Fail(InvalidCapture());
  jsonx::DecodeOptions options = jsonx::DecodeOptions::Strict();
  options.match = jsonx::MemberMatch::kIgnoreCase;
  options.duplicates = jsonx::Duplicates::kRefuseIgnoringCase;
  options.reject_invalid_utf8 = true;
  options.max_bytes = kMaxCaptureBody;
  if (errs::Result<void> decoded = jsonx::Decode(body, out, options); !decoded) {
    return errs::Fail(InvalidCapture().Wrap(decoded.error()));
  }
  return {};
}

// Instants the canonical form can write: years 0 to 9999.
bool WritableInstant(clock::Instant t) {
  const int year = static_cast<int>(date::year_month_day(date::floor<date::days>(t)).year());
  return year >= 0 && year <= 9999;
}

}  // namespace

const jsonx::Fields<WeighingItemRequest>& WeighingItemRequest::JsonFields() {
  using T = WeighingItemRequest;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::measured_grams>("measuredGrams", jsonx::kOmitEmpty),
      jsonx::Field<&T::batch_number>("batchNumber", jsonx::kOmitEmpty),
      jsonx::Field<&T::batch_proposed>("batchProposed", jsonx::kOmitEmpty),
  };
  return fields;
}

const jsonx::Fields<WeighingCompletionRequest>& WeighingCompletionRequest::JsonFields() {
  using T = WeighingCompletionRequest;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::status>("status"),
      jsonx::Field<&T::send_mail>("sendMail", jsonx::kOmitEmpty),
      jsonx::Field<&T::send_bcc>("sendBcc", jsonx::kOmitEmpty),
      jsonx::Field<&T::mail_template_id>("mailTemplateId", jsonx::kOmitEmpty),
      jsonx::Field<&T::mail_subject>("mailSubject", jsonx::kOmitEmpty),
      jsonx::Field<&T::mail_text>("mailText", jsonx::kOmitEmpty),
  };
  return fields;
}

const jsonx::Fields<WeighingRecordRequest>& WeighingRecordRequest::JsonFields() {
  using T = WeighingRecordRequest;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::completion>("completion", jsonx::kOmitEmpty),
      jsonx::Field<&T::order_number>("orderNumber"),
      jsonx::Field<&T::capture_id>("captureId", jsonx::kOmitEmpty),
      jsonx::Field<&T::op>("operator", jsonx::kOmitEmpty),
      jsonx::Field<&T::station_token>("stationToken", jsonx::kOmitEmpty),
      jsonx::Field<&T::confirmed_at>("confirmedAt"),
      jsonx::Field<&T::confirmed_age_ms>("confirmedAgeMs", jsonx::kOmitEmpty),
      jsonx::Field<&T::source>("source"),
      jsonx::Field<&T::value>("value", jsonx::kOmitEmpty),
      jsonx::Field<&T::unit>("unit", jsonx::kOmitEmpty),
      jsonx::Field<&T::stable>("stable", jsonx::kOmitEmpty),
      jsonx::Field<&T::stability>("stability", jsonx::kOmitEmpty),
      jsonx::Field<&T::allow_replace>("allowReplace", jsonx::kOmitEmpty),
      jsonx::Field<&T::packaging_material>("packagingMaterial", jsonx::kOmitEmpty),
      jsonx::Field<&T::boveda>("boveda", jsonx::kOmitEmpty),
      jsonx::Field<&T::package_count>("packageCount", jsonx::kOmitEmpty),
      jsonx::Field<&T::product_name>("productName", jsonx::kOmitEmpty),
      jsonx::Field<&T::items>("items", jsonx::kOmitEmpty),
  };
  return fields;
}

const jsonx::Fields<WeighingCancelRequest>& WeighingCancelRequest::JsonFields() {
  using T = WeighingCancelRequest;
  static const jsonx::Fields<T> fields{jsonx::Field<&T::request_digest>("requestDigest")};
  return fields;
}

errs::Error WeighingInvalidParameter(std::string_view name) {
  return apperr::Invalid("request.invalid_parameter").WithParams(apperr::ParameterParam(name));
}

errs::Result<Measurement> WeighingMeasurementOf(const WeighingRecordRequest& in) {
  if (in.source == "not-weighed") {
    if (in.value != 0 || std::isnan(in.value) || !in.unit.empty()) {
      return errs::Fail(WeighingInvalidParameter("value"));
    }
    return Measurement::NotWeighed();
  }
  if (in.source != "scale" && in.source != "manual") {
    return errs::Fail(WeighingInvalidParameter("source"));
  }
  Unit unit = Unit::kGram;
  if (in.unit == "mg") {
    unit = Unit::kMilligram;
  } else if (in.unit == "kg") {
    unit = Unit::kKilogram;
  } else if (!in.unit.empty() && in.unit != "g") {
    return errs::Fail(NewError(Fault{.code = "weighing.unit_unknown", .unit = in.unit}));
  }
  KV_ASSIGN_OR_RETURN(const Mass mass, MassIn(unit, in.value));
  if (in.source == "manual") return Measurement::Manual(mass);
  Stability stability = in.stable ? Stability::kStable : Stability::kUnstable;
  if (in.stability == "stable") {
    stability = Stability::kStable;
  } else if (in.stability == "unstable") {
    stability = Stability::kUnstable;
  } else if (in.stability == "unknown") {
    stability = Stability::kUnknown;
  } else if (!in.stability.empty()) {
    return errs::Fail(WeighingInvalidParameter("stability"));
  }
  return Measurement::Scale(mass, stability);
}

errs::Result<void> DecodeCaptureJSON(std::string_view body, WeighingRecordRequest& out) {
  return DecodeCapture(body, out);
}

errs::Result<void> DecodeCaptureJSON(std::string_view body, WeighingCancelRequest& out) {
  return DecodeCapture(body, out);
}

errs::Result<std::string> WeighingCanonicalForm(const WeighingRecordRequest& in) {
  if (!WritableInstant(in.confirmed_at.Time())) return errs::Fail(InvalidCapture());
  errs::Result<std::string> form = jsonx::Encode(in);
  if (!form) return errs::Fail(InvalidCapture().Wrap(form.error()));
  return form;
}

errs::Result<std::string> WeighingRequestDigest(const WeighingRecordRequest& in) {
  KV_ASSIGN_OR_RETURN(std::string form, WeighingCanonicalForm(in));
  if (form.size() > kMaxCaptureBody) return errs::Fail(InvalidCapture());
  return encoding::EncodeHex(ossl::SHA256(form));
}

}  // namespace kalvento::domain::weighing
