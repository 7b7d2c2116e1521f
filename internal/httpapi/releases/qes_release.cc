#include <chrono>
#include <cstdint>
#include <utility>

#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/releases/release_authority.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::releases {
namespace {

namespace qes = domain::qes;

constexpr std::string_view kMomentPattern = "YYYY-MM-DDTHH:MM:SS.sssZ";

struct QESPreparedView {
  std::string subject;
  std::string signed_at;
  std::string payload;
  std::string ticket;
  std::int64_t expires_in_seconds = 0;
  static const jsonx::Fields<QESPreparedView>& JsonFields() {
    using T = QESPreparedView;
    static const jsonx::Fields<T> fields{
        jsonx::Field<&T::subject>("subject"),
        jsonx::Field<&T::signed_at>("signedAt"),
        jsonx::Field<&T::payload>("payload"),
        jsonx::Field<&T::ticket>("ticket"),
        jsonx::Field<&T::expires_in_seconds>("expiresInSeconds"),
    };
    return fields;
  }
};

// The flow of one request over the family's keeper; nothing once
// internal.error was answered.
std::optional<qes::Flow> FlowOf(httpx::ResponseWriter& w, const QESFamily& family,
                                const QESSigning& signing, std::shared_ptr<qes::Records> records,
                                clock::NowFunc now) {
  std::vector<qes::FlowOption> options;
  if (now) options.push_back(qes::WithFlowClock(std::move(now)));
  errs::Result<qes::Flow> flow =
      qes::NewFlow(family.kind, signing.handshake.get(), std::move(records), options);
  if (!flow) {
    response::Error(w, apperr::Internal(flow.error()));
    return std::nullopt;
  }
  return std::move(*flow);
}

// What the agent handed back, trimmed; the certificate's texts as sent (the
// flow reads the holder from the certificate itself, never from them).
std::optional<qes::Certificate> CertificateOf(const QESSignatureRequest& in) {
  if (!in.certificate) return std::nullopt;
  return qes::Certificate{
      .subject = std::string(textfold::TrimSpace(in.certificate->subject)),
      .serial = std::string(textfold::TrimSpace(in.certificate->serial)),
      .chain = in.certificate->chain,
  };
}

}  // namespace

const jsonx::Fields<QESPrepareRequest>& QESPrepareRequest::JsonFields() {
  using T = QESPrepareRequest;
  static const jsonx::Fields<T> fields{jsonx::Field<&T::certificate_name>("certificateName")};
  return fields;
}

const jsonx::Fields<QESCertificateRequest>& QESCertificateRequest::JsonFields() {
  using T = QESCertificateRequest;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::subject>("subject"),
      jsonx::Field<&T::serial>("serial"),
      jsonx::Field<&T::chain>("chain"),
  };
  return fields;
}

const jsonx::Fields<QESSignatureRequest>& QESSignatureRequest::JsonFields() {
  using T = QESSignatureRequest;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::value>("value"),
      jsonx::Field<&T::algorithm>("algorithm"),
      jsonx::Field<&T::certificate>("certificate"),
  };
  return fields;
}

const jsonx::Fields<QESFinishRequest>& QESFinishRequest::JsonFields() {
  using T = QESFinishRequest;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::signed_at>("signedAt"),
      jsonx::Field<&T::payload>("payload"),
      jsonx::Field<&T::ticket>("ticket"),
      jsonx::Field<&T::signature>("signature"),
  };
  return fields;
}

errs::Result<QESSubmission> ReadQESSubmission(const QESFinishRequest& in) {
  apperr::ValidationError faults = apperr::NewValidation();
  QESSubmission out;
  if (errs::Result<clock::Instant> at = clock::ParseRFC3339(textfold::TrimSpace(in.signed_at))) {
    out.signed_at = *at;
  } else {
    faults.AddWithParams(*apperr::FieldByName("signedAt"), "validation.malformed",
                         apperr::MustParams({{"pattern", std::string(kMomentPattern)}}));
  }
  errs::Result<std::string> payload = encoding::kStdBase64.DecodeStrict(in.payload);
  if (payload && !payload->empty()) {
    out.payload = std::move(*payload);
  } else {
    faults.Add(*apperr::FieldByName("payload"), "validation.malformed");
  }
  out.ticket = std::string(textfold::TrimSpace(in.ticket));
  if (out.ticket.empty()) faults.Add(*apperr::FieldByName("ticket"), "validation.required");
  if (std::optional<apperr::Error> refused = faults.Err()) return errs::Fail(*refused);
  return out;
}

std::optional<integrations::release::ReleaseApprover> QESApproverOf(
    httpx::ResponseWriter& w, const httpx::Request& r,
    const integrations::release::Identifier& identify) {
  const std::optional<kalvento::auth::Session> session = chain::SessionFrom(r.context);
  if (!session) {
    response::Error(w, apperr::New("auth.required"));
    return std::nullopt;
  }
  errs::Result<integrations::release::ReleaseApprover> approver =
      identify.Identify(r.context, *session, chain::SessionKeyFrom(r.context));
  if (!approver) {
    response::Error(w, approver.error());
    return std::nullopt;
  }
  return std::move(*approver);
}

errs::Error QESFault(const QESFamily& family, const errs::Error& err) {
  const std::string code = qes::CodeOf(err);
  if (code == "qes.failed") return apperr::New(family.failed).Wrap(err);
  if (code == "qes.ticket_invalid") return apperr::New(family.ticket_invalid).Wrap(err);
  if (code == "qes.payload_mismatch") return apperr::New(family.payload_mismatch).Wrap(err);
  if (code == "qes.identity_mismatch") return apperr::New(family.identity_mismatch).Wrap(err);
  if (code == "internal.error" || code == "qes.signer_required" || code == "qes.subject_invalid") {
    return apperr::Internal(err);
  }
  return family.fault(err);
}

void PrepareQES(httpx::ResponseWriter& w, const httpx::Request& r, const QESFamily& family,
                const QESSigning& signing, const tenant::ID& tenant, std::string_view record,
                std::string_view approver, std::string_view certificate_name,
                std::shared_ptr<qes::Records> records, clock::NowFunc now) {
  const std::string_view named = textfold::TrimSpace(certificate_name);
  if (!named.empty() && !qes::SameSigner(named, approver)) {
    return response::Error(w, apperr::New(family.identity_mismatch));
  }
  std::optional<qes::Flow> flow = FlowOf(w, family, signing, std::move(records), std::move(now));
  if (!flow) return;
  errs::Result<qes::Prepared> prepared = flow->Prepare(r.context, record, approver);
  if (!prepared) return response::Error(w, QESFault(family, prepared.error()));
  // The card station signs only what a prepare of this pharmacy handed out.
  if (signing.issued) signing.issued->Record(tenant, prepared->payload);
  const auto lifetime = std::chrono::duration_cast<std::chrono::seconds>(signing.handshake->TTL());
  response::JSON(w, 200,
                 QESPreparedView{
                     .subject = prepared->subject,
                     .signed_at = qes::FormatMoment(prepared->signed_at),
                     .payload = encoding::kStdBase64.Encode(prepared->payload),
                     .ticket = prepared->ticket,
                     .expires_in_seconds = static_cast<std::int64_t>(lifetime.count()),
                 });
}

bool FinishQES(httpx::ResponseWriter& w, const httpx::Request& r, const QESFamily& family,
               const QESSigning& signing, std::string_view record, std::string_view approver,
               const QESSubmission& submission, const QESSignatureRequest& signature,
               std::shared_ptr<qes::Records> records, clock::NowFunc now) {
  std::optional<qes::Flow> flow = FlowOf(w, family, signing, std::move(records), std::move(now));
  if (!flow) return false;
  const qes::Completion completion{
      .subject = std::string(record),
      .signed_by = std::string(approver),
      .account_name = std::string(approver),
      .signed_at = submission.signed_at,
      .payload = submission.payload,
      .ticket = submission.ticket,
      .value = std::string(textfold::TrimSpace(signature.value)),
      .algorithm = std::string(textfold::TrimSpace(signature.algorithm)),
      .certificate = CertificateOf(signature),
  };
  errs::Result<qes::Signature> filed = flow->Finish(r.context, completion);
  if (!filed) {
    response::Error(w, QESFault(family, filed.error()));
    return false;
  }
  return true;
}

}  // namespace kalvento::httpapi::releases
