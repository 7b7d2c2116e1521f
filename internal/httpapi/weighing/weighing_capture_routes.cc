// Workstation captures: a weighing that a paired workstation takes from its
// own balance is named by a capture identifier and bound to the digest of
// the request's canonical form, so that a request repeated after a lost
// answer is answered from its receipt instead of being recorded twice, and
// any other use of the identifier is refused. The workstation may read a
// receipt or cancel a capture it gave up.

#include <string>
#include <utility>

#include "internal/domain/weighing/error.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/weighing/weighing_shared.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::httpapi::weighing {

namespace wg = ::kalvento::domain::weighing;
namespace {

inline constexpr std::size_t kMaxCancelBody = 1024;

// Names no parameter, so an unreadable, oversized or malformed cancellation body gets one and the
// same answer.
apperr::Error InvalidCapture() { return apperr::Invalid("request.invalid_parameter"); }

// Builds the key from three parts, of which the client chooses only the identifier; the device
// comes from the configuration and the user from the session. The same identifier under another
// user is therefore another key. Without a session the answer is a conflict.
errs::Result<wg::CaptureKey> CaptureKeyOf(const httpx::Request& r, const WeighingDeps& deps,
                                          std::string_view id) {
  const std::optional<kalvento::auth::Session> session = chain::SessionFrom(r.context);
  if (!session) return errs::Fail(wg::kErrCaptureConflict);
  wg::CaptureKey key{
      .id = std::string(id), .device_id = deps.capture_device_id, .user_id = session->subject};
  KV_TRY(key.Validate());
  return key;
}

// The weight route, the only one to replay, is mounted with completions.
bool DeviationAllowedOrNot(const httpx::Request& r, const WeighingDeps& deps,
                           const tenant::ID& tenant) {
  // An error counts as "not allowed": the caller loses only a hint in the answer, not the answer
  // itself.
  errs::Result<bool> allowed = deps.completions->AllowDeviation(r.context, tenant);
  return allowed && *allowed;
}

// The defaults already describe a cancellation, so WriteReceipt fills in only the identifier and
// the digest.
struct WeighingCancellationAnswer {
  std::string capture_id;
  std::string request_digest;
  bool committed = false;
  bool cancelled = true;
  static const jsonx::Fields<WeighingCancellationAnswer>& JsonFields() {
    using T = WeighingCancellationAnswer;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::capture_id>("captureId"),
        jsonx::Field<&T::request_digest>("requestDigest"),
        jsonx::Field<&T::committed>("committed"),
        jsonx::Field<&T::cancelled>("cancelled"),
    };
    return fields;
  }
};

void WriteWeighing(httpx::ResponseWriter& w, int status, bool simulated,
                   const std::optional<wg::CaptureRequest>& capture, bool allow_deviation,
                   const wg::Record& record) {
  WeighingRecordAnswer answer = WeighingRecordAnswerOf(simulated, record);
  // The extra permission is worked out only where it can matter: not for a rehearsal, and not when
  // the record may be released anyway.
  if (!simulated && allow_deviation && !answer.release_permitted) {
    answer.status_change_permitted = wg::CheckStatusChange(true, record).has_value();
  }
  // Without a capture the bare record is the answer; with one it is wrapped with identifier and
  // digest, so that the workstation can match it to its request.
  if (!capture) return response::JSON(w, status, answer);
  response::JSON(w, status,
                 WeighingCaptureAnswer{.answer = std::move(answer),
                                       .capture_id = capture->key.id,
                                       .request_digest = capture->digest,
                                       .committed = !simulated});
}

void WriteReceipt(httpx::ResponseWriter& w, const wg::CaptureReceipt& receipt) {
  if (receipt.cancelled) {
    return response::JSON(w, 200,
                          WeighingCancellationAnswer{.capture_id = receipt.request.key.id,
                                                     .request_digest = receipt.request.digest});
  }
  // Reading a receipt creates nothing, hence 200, and passes no deviation permission, so the
  // status-change check is skipped.
  WriteWeighing(w, 200, false, receipt.request, false, receipt.record);
}

void HandleCaptureReceipt(const WeighingDeps& deps, httpx::ResponseWriter& w, httpx::Request& r) {
  const errs::Result<tenant::ID> tenant = WeighingBegin(r, deps, false);
  if (!tenant) return response::Error(w, tenant.error());
  errs::Result<wg::CaptureKey> key = CaptureKeyOf(r, deps, r.PathValue("captureId"));
  if (!key) return response::Error(w, WeighingFault(key.error()));
  errs::Result<wg::CaptureReceipt> receipt = deps.service->Capture(r.context, *tenant, *key);
  if (!receipt) return response::Error(w, WeighingFault(receipt.error()));
  WriteReceipt(w, *receipt);
}

void HandleCaptureCancellation(const WeighingDeps& deps, httpx::ResponseWriter& w,
                               httpx::Request& r) {
  const errs::Result<tenant::ID> tenant = WeighingBegin(r, deps, false);
  if (!tenant) return response::Error(w, tenant.error());
  errs::Result<wg::CaptureKey> key = CaptureKeyOf(r, deps, r.PathValue("captureId"));
  if (!key) return response::Error(w, WeighingFault(key.error()));
  // Reads one byte more than allowed, so that a body of exactly 1024 bytes can be told from a
  // longer one, which arrives as 1025. A request without a body counts as an empty string and is
  // left to the decoder.
  errs::Result<std::string> bytes = r.body ? httpx::ReadAll(*r.body, kMaxCancelBody + 1)
                                           : errs::Result<std::string>(std::string());
  WeighingCancelRequest in;
  // Starts as a failure, so a failed read and an oversized body end in the same refusal as bad
  // JSON.
  errs::Result<void> decoded = errs::Fail(InvalidCapture());
  if (bytes && bytes->size() <= kMaxCancelBody) decoded = DecodeCaptureJSON(*bytes, in);
  // Wiped before the result is looked at, so the raw body is erased on the failure path as well.
  if (bytes) ossl::Wipe(*bytes);
  if (!decoded) return response::Error(w, InvalidCapture());
  // The digest is the one the client states, whereas a recording computes it from the request
  // itself.
  errs::Result<wg::CaptureReceipt> receipt = deps.service->CancelCapture(
      r.context, *tenant, wg::CaptureRequest{.key = *key, .digest = in.request_digest});
  if (!receipt) return response::Error(w, WeighingFault(receipt.error()));
  // The receipt decides the form of the answer: if it is not marked cancelled, the client gets the
  // recorded weighing with committed set to true.
  WriteReceipt(w, *receipt);
}

}  // namespace

// An empty optional means an ordinary weighing without a capture. An identifier is accepted only
// together with the source "scale"; the digest is computed last, once the key is valid.
errs::Result<std::optional<wg::CaptureRequest>> WeighingCaptureRequestOf(
    const httpx::Request& r, const WeighingDeps& deps, const WeighingRecordRequest& in) {
  if (in.capture_id.empty()) return std::optional<wg::CaptureRequest>();
  if (in.source != "scale") return errs::Fail(wg::kErrCaptureConflict);
  KV_ASSIGN_OR_RETURN(wg::CaptureKey key, CaptureKeyOf(r, deps, in.capture_id));
  KV_ASSIGN_OR_RETURN(std::string digest, WeighingRequestDigest(in));
  return std::optional<wg::CaptureRequest>(
      wg::CaptureRequest{.key = std::move(key), .digest = std::move(digest)});
}

// True means that an answer has been written, be it the replay or an error, and the caller must
// stop. False means that nothing was written and the weighing is still to be recorded.
bool ReplayCapture(httpx::ResponseWriter& w, const httpx::Request& r, const WeighingDeps& deps,
                   const tenant::ID& tenant, const wg::CaptureRequest& capture) {
  errs::Result<wg::CaptureReceipt> receipt = deps.service->Capture(r.context, tenant, capture.key);
  if (!receipt) {
    if (errs::Is(receipt.error(), wg::kErrCaptureReceiptNotFound)) return false;
    response::Error(w, WeighingFault(receipt.error()));
    return true;
  }
  // The whole request is compared, digest included, so a known identifier with other contents is a
  // conflict. A cancelled capture is refused even when the request is the same.
  if (receipt->request != capture || receipt->cancelled) {
    response::Error(w, WeighingFault(wg::kErrCaptureConflict));
    return true;
  }
  // A follow-up left undone (the completion's status write) is finished by
  // recording again, which replays the receipt and makes the write.
  if (!receipt->outstanding.empty()) return false;
  // Answers 201 like the first recording, so the repeated request sees the same status as the lost
  // answer.
  WriteWeighing(w, 201, false, capture, DeviationAllowedOrNot(r, deps, tenant), receipt->record);
  return true;
}

void AnswerWeighing(httpx::ResponseWriter& w, bool simulated,
                    const std::optional<wg::CaptureRequest>& capture, bool allow_deviation,
                    const wg::Record& record) {
  // A rehearsal creates no revision, so it is no 201 Created.
  WriteWeighing(w, simulated ? 200 : 201, simulated, capture, allow_deviation, record);
}

// Both closures hold their own copy of deps and do not depend on the reference passed in.
void RegisterWeighingCaptures(chain::APIMux& mux, const WeighingDeps& deps) {
  mux.Handle(
      "GET /api/v1/scan/captures/{captureId}",
      [deps](httpx::ResponseWriter& w, httpx::Request& r) { HandleCaptureReceipt(deps, w, r); });
  mux.Handle("POST /api/v1/scan/captures/{captureId}/cancel",
             [deps](httpx::ResponseWriter& w, httpx::Request& r) {
               HandleCaptureCancellation(deps, w, r);
             });
}

}  // namespace kalvento::httpapi::weighing
