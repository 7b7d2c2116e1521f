#pragma once

// The qualified release of one record in two requests, shared by the batch,
// product-type and protocol families. Prepare names the approver, fixes the
// signing moment and hands out the exact bytes to sign with a ticket; the
// pharmacist's card signs them (through the agent on the pharmacist's
// computer, or the server's card station); finish checks the ticket, the
// card holder, the payload and the value, and files the signature through
// the family's record keeper. Between the two nothing is kept but the
// digests of handed-out payloads that the card station may sign.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/qes/qes.h"
#include "internal/integrations/release/approver.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::httpapi {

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

}  // namespace kalvento::httpapi
