#include "internal/httpapi/release_authority.h"

#include <utility>

#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/session.h"
#include "internal/httpapi/throttle.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi {
namespace {

namespace approvals = domain::approvals;
namespace release = integrations::release;

void AddFieldFault(apperr::ValidationError& faults, std::string_view field, apperr::Code code) {
  faults.Add(*apperr::FieldByName(field), code);
}

// Whom a drawn signature may be filed under: the session's own account,
// valid for the session's pharmacy, with a name to sign with.
bool AcceptedDrawnApprover(const release::ReleaseApprover& approver, const auth::Session& session) {
  if (approver.account.id != session.subject) return false;
  if (!approver.account.ValidFor(session.tenant)) return false;
  return !textfold::TrimSpace(approver.name).empty();
}

}  // namespace

ReleaseProof ReadReleaseProof(const std::optional<std::string>& method, std::string_view password,
                              std::string_view signature_image, bool allow_qes,
                              apperr::ValidationError& faults) {
  errs::Result<approvals::Method> parsed = approvals::ParseMethod(method);
  if (!parsed || (*parsed == approvals::Method::kQES && !allow_qes)) {
    AddFieldFault(faults, "method", "validation.malformed");
    return ReleaseProof{};
  }
  ReleaseProof proof{.method = *parsed, .drawing = std::nullopt};
  if (*parsed == approvals::Method::kDrawn) {
    // Any password beside a drawing is refused, blanks included: a drawn
    // release must not look as if a password had been checked.
    if (!password.empty()) AddFieldFault(faults, "password", "validation.malformed");
    if (signature_image.empty()) {
      AddFieldFault(faults, "signatureImage", "validation.required");
      return proof;
    }
    errs::Result<domain::signatures::Drawing> drawing =
        domain::signatures::ParseDrawing(signature_image);
    if (!drawing) {
      AddFieldFault(faults, "signatureImage", "validation.malformed");
      return proof;
    }
    proof.drawing = std::move(*drawing);
    return proof;
  }
  if (textfold::TrimSpace(password).empty()) {
    AddFieldFault(faults, "password", "validation.required");
  }
  if (!signature_image.empty()) AddFieldFault(faults, "signatureImage", "validation.malformed");
  return proof;
}

std::optional<release::ReleaseApprover> AuthenticateRelease(
    httpx::ResponseWriter& w, const httpx::Request& r, std::string_view password,
    approvals::Method method, const ReleaseAuthority& authority,
    const std::optional<auth::Session>& session) {
  if (method != approvals::Method::kDrawn) {
    if (!authority.reauth || !authority.approvals) {
      response::Error(w, apperr::New("internal.unavailable"));
      return std::nullopt;
    }
    return ConfirmPharmacist(w, r, password, authority, session);
  }
  if (!authority.identify) {
    response::Error(w, apperr::New("internal.unavailable"));
    return std::nullopt;
  }
  if (!session) {
    response::Error(w, apperr::New("auth.required"));
    return std::nullopt;
  }
  errs::Result<release::ReleaseApprover> approver =
      authority.identify->Identify(r.context, *session, SessionKeyFrom(r.context));
  if (!approver) {
    response::Error(w, approver.error());
    return std::nullopt;
  }
  if (!AcceptedDrawnApprover(*approver, *session)) {
    response::Error(w, apperr::Forbidden("authz.forbidden"));
    return std::nullopt;
  }
  return std::move(*approver);
}

std::optional<release::ReleaseApprover> ConfirmPharmacist(
    httpx::ResponseWriter& w, const httpx::Request& r, std::string_view password,
    const ReleaseAuthority& authority, const std::optional<auth::Session>& session) {
  if (!authority.reauth) {
    response::Error(w, apperr::New("internal.unavailable"));
    return std::nullopt;
  }
  std::optional<auth::Reservation> reservation =
      ReserveAttempt(w, r, authority.approvals, auth::Kind::kPassword);
  if (!reservation) return std::nullopt;
  const ReleaseOnReturn release_unsettled(*reservation);
  if (!session) {
    // Nobody to re-authenticate: the attempt is released, not counted.
    response::Error(w, apperr::New("auth.required"));
    return std::nullopt;
  }
  errs::Result<release::ReleaseApprover> approver =
      authority.reauth->Confirm(r.context, *session, password);
  if (!approver) {
    SettleFailure(*reservation, approver.error());
    WriteRetryAfter(w, approver.error());
    response::Error(w, approver.error());
    return std::nullopt;
  }
  reservation->Succeed();
  return std::move(*approver);
}

}  // namespace kalvento::httpapi
