#pragma once

// How a release route proves who releases: the method and its proof read
// from the request body, and the approver behind them, by the person's
// password under the approvals throttle or, for a drawn signature, by the
// account the session signed in with. The order intake approval and the
// batch, weighing and product-type releases share these pieces.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/approvals/approval.h"
#include "internal/domain/approvals/approvals.h"
#include "internal/domain/qes/card_station.h"
#include "internal/domain/qes/qes.h"
#include "internal/integrations/release/approver.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/auth/signer.h"
#include "internal/kernel/auth/throttle.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/sync/sync.h"

// The server's own card station: whether it is usable, the certificate of
// the card in it, and a signature by that card. Every failure of the
// station is an answer with ok false and its code, never an HTTP fault.
//
// The card signs whatever it is handed, so the sign route is no signing
// service for anyone signed in: it serves only a pharmacist or an
// administrator of a pharmacy, and only bytes that a qualified-release
// prepare of that pharmacy handed out within the ticket lifetime
// (QESIssuedPayloads). Anything else is refused before the card is touched.
namespace kalvento::httpapi::chain {
class APIMux;
}  // namespace kalvento::httpapi::chain

namespace kalvento::httpapi::releases {

// The SHA-256 of each payload a qualified-release prepare handed out, per
// pharmacy, until its ticket expires. Bounded: past kPerTenant live entries
// of one pharmacy the oldest is forgotten. Safe for concurrent use.
class QESIssuedPayloads {
 public:
  static constexpr std::size_t kPerTenant = 256;

  // ttl is the ticket lifetime; now the system clock when empty.
  QESIssuedPayloads(std::chrono::nanoseconds ttl, clock::NowFunc now);

  void Record(const tenant::ID& t, std::string_view payload);
  // Whether a prepare of t handed out payload less than ttl ago.
  bool Issued(const tenant::ID& t, std::string_view payload) const;

 private:
  struct Entry {
    std::string digest;
    clock::Instant expires;
  };
  clock::Instant Now() const;
  // Drops the expired entries of one pharmacy (oldest first).
  static void Prune(std::vector<Entry>& entries, clock::Instant now);

  const std::chrono::nanoseconds ttl_;
  const clock::NowFunc now_;
  mutable sync::Mutex mu_;
  // Per pharmacy, in the order recorded.
  std::map<std::string, std::vector<Entry>> issued_ KV_GUARDED_BY(mu_);
};

struct QesStationDeps {
  // Absent when the server has no station.
  std::shared_ptr<domain::qes::CardStation> station;
  // What the prepare routes handed out; without it the sign route refuses
  // every payload.
  std::shared_ptr<QESIssuedPayloads> issued;
};

void RegisterQESStation(chain::APIMux& mux, const QesStationDeps& deps);

}  // namespace kalvento::httpapi::releases

// The qualified release of one record in two requests, shared by the batch,
// product-type and protocol families. Prepare names the approver, fixes the
// signing moment and hands out the exact bytes to sign with a ticket; the
// pharmacist's card signs them (through the agent on the pharmacist's
// computer, or the server's card station); finish checks the ticket, the
// card holder, the payload and the value, and files the signature through
// the family's record keeper. Between the two nothing is kept but the
// digests of handed-out payloads that the card station may sign.
namespace kalvento::httpapi::releases {

class QESIssuedPayloads;

// What a family needs for its qualified releases besides its own services.
struct QESSigning {
  // Issues and checks the tickets and judges the returned values; the
  // routes answer internal.unavailable without it.
  std::shared_ptr<const domain::qes::Handshake> handshake;
  // Learns every payload a prepare hands out, so that the card station signs
  // only those; absent, the station signs nothing of this family.
  std::shared_ptr<QESIssuedPayloads> issued;
};

// A family's names for the flow's refusals, its flow kind and its own
// translation of every other failure (the keeper's and the domain's).
struct QESFamily {
  std::string_view kind;
  apperr::Code failed;
  apperr::Code ticket_invalid;
  apperr::Code payload_mismatch;
  apperr::Code identity_mismatch;
  errs::Error (*fault)(const errs::Error&);
};

struct QESPrepareRequest {
  std::string certificate_name;
  static const jsonx::Fields<QESPrepareRequest>& JsonFields();
};

struct QESCertificateRequest {
  std::string subject;
  std::string serial;
  std::vector<std::string> chain;
  static const jsonx::Fields<QESCertificateRequest>& JsonFields();
};

struct QESSignatureRequest {
  std::string value;
  std::string algorithm;
  std::optional<QESCertificateRequest> certificate;
  static const jsonx::Fields<QESSignatureRequest>& JsonFields();
};

struct QESFinishRequest {
  std::string signed_at;
  std::string payload;
  std::string ticket;
  QESSignatureRequest signature;
  static const jsonx::Fields<QESFinishRequest>& JsonFields();
};

// The submission as read from a finish body.
struct QESSubmission {
  clock::Instant signed_at{};
  std::string payload;
  std::string ticket;
};

// The moment, the payload and the ticket of a finish body, or
// validation.failed naming every member that is wrong. The signature is not
// looked at here: the flow judges it.
errs::Result<QESSubmission> ReadQESSubmission(const QESFinishRequest& in);

// The approver of a qualified release, named by the account the session
// signed in with; nothing once the refusal was answered (auth.required
// without a session, the identifier's refusals unchanged).
std::optional<integrations::release::ReleaseApprover> QESApproverOf(
    httpx::ResponseWriter& w, const httpx::Request& r,
    const integrations::release::Identifier& identify);

// A failure of the flow as the family's fault: the flow's own refusals under
// the family's codes, its programming faults internal.error, anything else
// through the family's translation. The failure stays the cause.
errs::Error QESFault(const QESFamily& family, const errs::Error& err);

// The prepare step after the family's checks: the holder name the client's
// agent read (when given) must name the approver; then the payload and the
// ticket are answered 200 and the payload is recorded for the card station.
void PrepareQES(httpx::ResponseWriter& w, const httpx::Request& r, const QESFamily& family,
                const QESSigning& signing, const tenant::ID& tenant, std::string_view record,
                std::string_view approver, std::string_view certificate_name,
                std::shared_ptr<domain::qes::Records> records, clock::NowFunc now);

// The finish step after the family's checks; true when the keeper filed the
// signature, false once the refusal was answered.
bool FinishQES(httpx::ResponseWriter& w, const httpx::Request& r, const QESFamily& family,
               const QESSigning& signing, std::string_view record, std::string_view approver,
               const QESSubmission& submission, const QESSignatureRequest& signature,
               std::shared_ptr<domain::qes::Records> records, clock::NowFunc now);

}  // namespace kalvento::httpapi::releases

namespace kalvento::httpapi::releases {

// The release authority of a route family. One approvals throttle (kind
// password) serves every release route, so failed passwords on any of them
// count against the same client address.
struct ReleaseAuthority {
  std::shared_ptr<const integrations::release::Authenticator> reauth;
  std::optional<kalvento::auth::Throttle> approvals;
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
                                     const std::optional<kalvento::auth::Throttle>& throttle);

  void Approved() override;
  void Refused(const errs::Error& refusal) override;

 private:
  std::optional<kalvento::auth::Reservation> reservation_;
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

}  // namespace kalvento::httpapi::releases
