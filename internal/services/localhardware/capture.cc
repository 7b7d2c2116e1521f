#include "internal/services/localhardware/capture.h"

#include "internal/domain/stations/station_id.h"
#include "internal/domain/weighing/local_weighing_request.h"
#include "internal/domain/weighing/values.h"
#include "internal/kernel/networksetup/networksetup.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::services::localhardware {

namespace {

bool ValidTenant(std::string_view text) {
  auto parsed = networksetup::ParseServerTenant(text);
  return parsed && !parsed->IsPlatform();
}

bool LowerHex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool LocalCaptureDigest(std::string_view text) { return LowerHex(text, 64); }

void PreviousCaptureCodec::Write(jsonx::Writer& w, const PreviousCapture& v) {
  if (v == nullptr) {
    w.Null();
    return;
  }
  jsonx::Write(w, *v);
}

errs::Result<void> PreviousCaptureCodec::Read(jsonx::Decoder& d, PreviousCapture& v) {
  KV_ASSIGN_OR_RETURN(const jsonx::Token next, d.Peek());
  if (next.kind == jsonx::TokenKind::kNull) {
    KV_TRY(d.Next());
    v = nullptr;
    return {};
  }
  auto entry = std::make_shared<LocalCaptureState>();
  KV_TRY(jsonx::Read(d, *entry));
  v = std::move(entry);
  return {};
}

bool LocalCaptureState::Valid() const {
  if (!ValidTenant(tenant) || !value.Valid()) return false;
  if (previous != nullptr) {
    if (committed || !previous->committed || previous->previous != nullptr || !previous->Valid()) {
      return false;
    }
  }
  if (!domain::stations::ParseStationID(station)) return false;
  if (user_id.empty() || textfold::TrimSpace(user_id) != user_id) return false;
  if (!LocalCaptureDigest(request_digest) || !LocalCaptureDigest(intent_digest)) return false;
  if (!domain::weighing::ParseOrderNumber(order_number)) return false;
  if (committed) return request.empty();
  auto digest = domain::weighing::WeighingCaptureDigest(request);
  return digest && *digest == request_digest &&
         domain::weighing::MatchLocalWeighingCapture(request, value.id, order_number,
                                                     value.Measurement());
}

const jsonx::FieldTable& LocalCaptureState::JsonFields() {
  static const jsonx::Fields<LocalCaptureState> fields{
      jsonx::Field<&LocalCaptureState::value>("value"),
      jsonx::Field<&LocalCaptureState::tenant>("tenant"),
      jsonx::Field<&LocalCaptureState::committed>("committed"),
      jsonx::Field<&LocalCaptureState::empty_seen>("emptySeen"),
      jsonx::Field<&LocalCaptureState::request>("request", jsonx::kOmitEmpty),
      jsonx::Field<&LocalCaptureState::request_digest>("requestDigest", jsonx::kOmitEmpty),
      jsonx::Field<&LocalCaptureState::intent_digest>("intentDigest", jsonx::kOmitEmpty),
      jsonx::Field<&LocalCaptureState::user_id>("userId", jsonx::kOmitEmpty),
      jsonx::Field<&LocalCaptureState::station>("station", jsonx::kOmitEmpty),
      jsonx::Field<&LocalCaptureState::order_number>("orderNumber", jsonx::kOmitEmpty),
      jsonx::Field<&LocalCaptureState::previous, PreviousCaptureCodec>("previous",
                                                                       jsonx::kOmitEmpty),
  };
  return fields;
}

bool SameCapture(const LocalCaptureState* a, const LocalCaptureState* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->value == b->value && a->tenant == b->tenant && a->committed == b->committed &&
         a->empty_seen == b->empty_seen && a->request == b->request &&
         a->request_digest == b->request_digest && a->intent_digest == b->intent_digest &&
         a->user_id == b->user_id && a->station == b->station &&
         a->order_number == b->order_number && SameCapture(a->previous.get(), b->previous.get());
}

bool SameCapture(const std::optional<LocalCaptureState>& a,
                 const std::optional<LocalCaptureState>& b) {
  return SameCapture(a ? &*a : nullptr, b ? &*b : nullptr);
}

}  // namespace kalvento::services::localhardware
