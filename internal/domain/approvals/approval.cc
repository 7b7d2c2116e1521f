#include "internal/domain/approvals/approval.h"

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::approvals {
namespace {

// Whom a drawn signature may be filed under: the session's own account,
// valid for the session's pharmacy, with a name to sign with.
bool AcceptedDrawnApprover(const Approver& approver, const auth::Session& session) {
  if (approver.account.id != session.subject) return false;
  if (!approver.account.ValidFor(session.tenant)) return false;
  return !textfold::TrimSpace(approver.name).empty();
}

}  // namespace

bool Account::ValidFor(const tenant::ID& scope) const {
  return !textfold::TrimSpace(id).empty() && !textfold::TrimSpace(username).empty() &&
         (role == AccountRole::kAdmin || role == AccountRole::kPharmacist) &&
         (source == AccountSource::kPlatform || source == AccountSource::kSettings) &&
         tenant == scope.String();
}

bool Authorities::Offers(Method method) const {
  return method == Method::kDrawn ? sign_ins != nullptr : passwords != nullptr;
}

errs::Result<Approver> Approve(const ctx::Context& c, const Authorities& authorities,
                               const ApprovalRequest& request) {
  if (!authorities.Offers(request.method)) return errs::Fail(apperr::New("internal.unavailable"));
  if (request.method == Method::kDrawn) {
    if (!request.session) return errs::Fail(apperr::New("auth.required"));
    KV_ASSIGN_OR_RETURN(Approver approver,
                        authorities.sign_ins->Identify(c, *request.session, request.activity_key));
    if (!AcceptedDrawnApprover(approver, *request.session)) {
      return errs::Fail(apperr::Forbidden("authz.forbidden"));
    }
    return approver;
  }
  // Nobody to check the password of: the attempt is given back unsettled.
  if (!request.session) return errs::Fail(apperr::New("auth.required"));
  errs::Result<Approver> approver =
      authorities.passwords->Confirm(c, *request.session, request.password);
  if (request.attempt != nullptr) {
    if (approver) {
      request.attempt->Approved();
    } else {
      request.attempt->Refused(approver.error());
    }
  }
  return approver;
}

}  // namespace kalvento::domain::approvals
