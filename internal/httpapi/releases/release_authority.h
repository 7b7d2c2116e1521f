#pragma once

// How a release route proves who releases: the method and its proof read
// from the request body, and the approver behind them, by the person's
// password under the approvals throttle or, for a drawn signature, by the
// account the session signed in with. The order intake approval and the
// batch, weighing and product-type releases share these pieces.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/approvals/approval.h"
#include "internal/domain/approvals/approvals.h"
#include "internal/integrations/release/approver.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/auth/signer.h"
#include "internal/kernel/auth/throttle.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi {

// The release authority of a route family. One approvals throttle (kind
// password) serves every release route, so failed passwords on any of them
// count against the same client address.
struct ReleaseAuthority {
  std::shared_ptr<const integrations::release::Authenticator> reauth;
  std::optional<auth::Throttle> approvals;
  std::shared_ptr<const integrations::release::Identifier> identify;

  // The identifier alone, or the re-authenticator with the throttle.
  bool Available() const { return identify || (reauth && approvals); }
};

// The try of a release's password, reserved in the approvals throttle and
// settled by the approval (domain::approvals::Approve); given back when it
// goes out of scope unsettled. A drawn release reserves none.
class ReleaseAttempt final : public domain::approvals::ApprovalAttempt {
 public:
  ReleaseAttempt() = default;
  ReleaseAttempt(const ReleaseAttempt&) = delete;
  ReleaseAttempt& operator=(const ReleaseAttempt&) = delete;
  ~ReleaseAttempt() override;

  // Readies the approval of method: the authority it needs, and for a
  // password the try reserved by the client address. Refusals, answered as
  // AnswerApprovalRefusal does: internal.unavailable without that
  // authority, the throttle's refusal (with its Retry-After).
  errs::Result<void> Reserve(const httpx::Request& r, const ReleaseAuthority& authority,
                             domain::approvals::Method method);
  // The password's try alone, in the given throttle.
  errs::Result<void> ReservePassword(const httpx::Request& r,
                                     const std::optional<auth::Throttle>& throttle);

  void Approved() override;
  void Refused(const errs::Error& refusal) override;

 private:
  std::optional<auth::Reservation> reservation_;
};

// The authority's checks as the approval's ports.
domain::approvals::Authorities AuthoritiesOf(const ReleaseAuthority& authority);
// The approval of a release asked by the request: its session and activity
// key, the password and the reserved try.
domain::approvals::ApprovalRequest ApprovalRequestOf(const httpx::Request& r,
                                                     domain::approvals::Method method,
                                                     std::string_view password,
                                                     ReleaseAttempt& attempt);
// Answers a refused approval, with Retry-After when the refusal carries it.
void AnswerApprovalRefusal(httpx::ResponseWriter& w, const errs::Error& err);

// The approver of a proven release, or none after the refusal was answered:
// the attempt reserved, then the approval of the request's session.
std::optional<integrations::release::ReleaseApprover> AuthenticateRelease(
    httpx::ResponseWriter& w, const httpx::Request& r, std::string_view password,
    domain::approvals::Method method, const ReleaseAuthority& authority);

// "internal", "qes" or "drawn".
std::string_view MethodWord(domain::approvals::Method method);

// Reads the list of a collective release (1 to 20 identifiers, trimmed,
// unique), adding the first refusal to faults as a fault of field.
std::vector<std::string> ReadCollectiveIdentifiers(const std::vector<std::string>& identifiers,
                                                   std::string_view field,
                                                   apperr::ValidationError& faults);

// Whose numbers name the outcomes of a collective release.
enum class CollectiveRecords : std::uint8_t { kBatches, kProtocols };

// 200 with the outcome of each identifier of a collective release, in
// request order (as batchNumber or orderNumber).
void AnswerCollectiveOutcome(httpx::ResponseWriter& w, const domain::approvals::BatchResult& result,
                             domain::approvals::Method method, CollectiveRecords records);

// Releases the identifiers one after another in the pharmacy's slot of the
// family's queue and answers the outcome of each in
// request order (as batchNumber or orderNumber); a slot that could not be had is internal.error.
void AnswerCollectiveRelease(httpx::ResponseWriter& w, const httpx::Request& r,
                             domain::approvals::Queue& queue, const tenant::ID& pharmacy,
                             const std::vector<std::string>& identifiers,
                             domain::approvals::Method method, CollectiveRecords records,
                             const domain::approvals::ApproveFunc& approve);

}  // namespace kalvento::httpapi
