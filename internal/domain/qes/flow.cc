/*
 * Carries out the two steps of signing a record. Prepare trims the names, fixes the moment, asks
 * Records for the payload and has the Handshake issue a ticket over subject, signer and moment.
 * Finish derives the same values again from what the client sends back, verifies the ticket
 * against them, and reaches Commit only after the holder, payload and value checks. Both steps
 * must build identical claims and an identical partial signature, or a genuine completion is
 * refused.
 */
#include "internal/domain/qes/qes.h"
#include "internal/platform/format/format.h"
#include "internal/platform/jsonx/writer.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::qes {
namespace {

// Keeps ticket messages apart from every other message the release key
// authenticates. Issued tickets depend on it: it never changes.
constexpr std::string_view kTicketMarker = "KVQES1";

// Builds the bytes the ticket authenticates, a JSON array such as ["KVQES1","rx:17","Eva
// Muster","2026-01-02T03:04:05.678Z"]. Quoting and escaping keep the field boundaries unambiguous,
// so text cannot move from subject to signer and give the same message. Issue and Verify both call
// this; changing the order, trimming or escaping invalidates tickets already handed out.
std::string TicketMessage(const Claims& claims) {
  std::string out = "[";
  jsonx::AppendString(out, kTicketMarker, jsonx::StringMode::kEscapeHTML);
  out += ",";
  jsonx::AppendString(out, textfold::TrimSpace(claims.subject), jsonx::StringMode::kEscapeHTML);
  out += ",";
  jsonx::AppendString(out, textfold::TrimSpace(claims.signed_by), jsonx::StringMode::kEscapeHTML);
  out += ",";
  jsonx::AppendString(out, FormatMoment(claims.signed_at), jsonx::StringMode::kEscapeHTML);
  out += "]";
  return out;
}

errs::Result<void> ValidateClaims(const Claims& claims) {
  const std::string_view subject = textfold::TrimSpace(claims.subject);
  if (subject.empty()) return errs::Fail(NewError("qes.subject_invalid"));
  if (textfold::TrimSpace(claims.signed_by).empty()) {
    return errs::Fail(NewError("qes.signer_required", std::string(subject)));
  }
  // A zero instant means the moment was never set, so there is nothing a ticket could be bound to.
  if (clock::IsZero(claims.signed_at)) {
    return errs::Fail(NewError("qes.ticket_invalid", std::string(subject)));
  }
  return {};
}

clock::Instant SystemNow() { return std::chrono::system_clock::now(); }

}  // namespace

std::string Error::Message() const {
  if (subject_.empty()) return "qes: " + code_;
  return format::Sprintf("qes: %s (%s)", code_, subject_);
}

// The span points into this object and is valid only as long as the error lives.
std::span<const errs::Error> Error::Causes() const { return {&cause_, 1}; }

errs::Error NewError(std::string code, std::string subject, std::string certificate_name,
                     std::string account_name, errs::Error cause) {
  return errs::Error(std::make_shared<const Error>(std::move(code), std::move(subject),
                                                   std::move(certificate_name),
                                                   std::move(account_name), std::move(cause)));
}

std::string CodeOf(const errs::Error& err) {
  if (auto e = errs::As<Error>(err)) return e->code();
  return "";
}

// An empty clock is reported when NewHandshake applies the option, not when the option is made.
HandshakeOption WithClock(clock::NowFunc now) {
  return [now = std::move(now)](Handshake& h) -> errs::Result<void> {
    if (!now) return errs::Fail(errs::New("qes: no clock"));
    h.now_ = now;
    return {};
  };
}

// A null check is accepted here; Finish then refuses the value before Commit.
HandshakeOption WithSignatureCheck(std::shared_ptr<const SignatureCheck> check) {
  return [check = std::move(check)](Handshake& h) -> errs::Result<void> {
    h.check_ = check;
    return {};
  };
}

errs::Result<std::unique_ptr<const Handshake>> NewHandshake(
    std::shared_ptr<const TicketSigner> signer, const std::vector<HandshakeOption>& options) {
  if (!signer) return errs::Fail(errs::New("qes: a handshake needs a signer"));
  // The constructor is private and only friends reach it, so std::make_unique cannot be used.
  std::unique_ptr<Handshake> h(new Handshake());
  h->signer_ = std::move(signer);
  h->now_ = SystemNow;
  // Options run in order after the defaults, so a later one overrides an earlier one, and the
  // first failure discards the handshake.
  for (const HandshakeOption& option : options) KV_TRY(option(*h));
  return std::unique_ptr<const Handshake>(std::move(h));
}

errs::Result<std::string> Handshake::Issue(const Claims& claims) const {
  KV_TRY(ValidateClaims(claims));
  const std::string subject(textfold::TrimSpace(claims.subject));
  auto ticket = signer_->SignTicket(TicketMessage(claims));
  if (!ticket) return errs::Fail(NewError("internal.error", subject, {}, {}, ticket.error()));
  return *std::move(ticket);
}

// The ticket is never parsed: the message is rebuilt from the claims, so any change to subject,
// signer or moment makes the signer refuse it.
errs::Result<void> Handshake::Verify(std::string_view ticket, const Claims& claims) const {
  const std::string subject(textfold::TrimSpace(claims.subject));
  if (textfold::TrimSpace(ticket).empty())
    return errs::Fail(NewError("qes.ticket_invalid", subject));
  KV_TRY(ValidateClaims(claims));
  const auto age = clock::Sub(now_(), claims.signed_at);
  // Two seconds of tolerance absorb small clock differences. With the default lifetime, a moment
  // of 12:00:00 is accepted from 11:59:58 to 12:10:00, both ends included. The moment comes from
  // the claims and is proven only by VerifyTicket below.
  if (age < -std::chrono::seconds(2) || age > ttl_) {
    return errs::Fail(NewError("qes.ticket_invalid", subject));
  }
  auto valid = signer_->VerifyTicket(TicketMessage(claims), ticket);
  // A signer that could not decide is an internal error, kept apart from a ticket it refused.
  if (!valid) return errs::Fail(NewError("internal.error", subject, {}, {}, valid.error()));
  if (!*valid) return errs::Fail(NewError("qes.ticket_invalid", subject));
  return {};
}

// Prepare takes the moment from this clock, while Verify measures the ticket's age with the
// handshake's own. Replacing only one of them can push a fresh ticket outside the window.
FlowOption WithFlowClock(clock::NowFunc now) {
  return [now = std::move(now)](Flow& f) -> errs::Result<void> {
    if (!now) return errs::Fail(errs::New("qes: no clock"));
    f.now_ = now;
    return {};
  };
}

errs::Result<Flow> NewFlow(std::string_view kind, const Handshake* handshake,
                           std::shared_ptr<Records> records,
                           const std::vector<FlowOption>& options) {
  if (textfold::TrimSpace(kind).empty()) {
    return errs::Fail(errs::New("qes: a flow needs the kind of record it signs"));
  }
  if (!handshake) {
    return errs::Fail(errs::New("qes: a flow needs a handshake, or the client chooses the moment"));
  }
  if (!records) return errs::Fail(errs::New("qes: a flow needs the records it signs"));
  Flow f;
  f.kind_ = std::string(textfold::TrimSpace(kind));
  f.handshake_ = handshake;
  f.records_ = std::move(records);
  f.now_ = SystemNow;
  for (const FlowOption& option : options) KV_TRY(option(f));
  return f;
}

errs::Result<Prepared> Flow::Prepare(const ctx::Context& c, std::string_view subject,
                                     std::string_view signer) {
  const std::string_view bare = textfold::TrimSpace(subject);
  const std::string name(textfold::TrimSpace(signer));
  if (bare.empty()) return errs::Fail(NewError("qes.subject_invalid"));
  const std::string qualified = Subject(kind_, bare);
  if (name.empty()) return errs::Fail(NewError("qes.signer_required", qualified));
  // The ticket text holds milliseconds, so the moment is cut to that precision before it enters
  // the payload and is returned.
  const clock::Instant moment = std::chrono::floor<std::chrono::milliseconds>(now_());
  Signature partial{.signed_by = name, .signed_at = moment, .type = std::string(kType)};
  // Records receives the bare subject, the ticket the qualified one. A payload that fails leaves
  // no ticket issued.
  KV_ASSIGN_OR_RETURN(std::string payload, records_->Payload(c, bare, partial));
  KV_ASSIGN_OR_RETURN(std::string ticket, handshake_->Issue(Claims{qualified, name, moment}));
  return Prepared{.subject = qualified,
                  .signed_at = moment,
                  .payload = std::move(payload),
                  .ticket = std::move(ticket)};
}

errs::Result<Signature> Flow::Finish(const ctx::Context& c, const Completion& completion) {
  const std::string_view bare = textfold::TrimSpace(completion.subject);
  const std::string name(textfold::TrimSpace(completion.signed_by));
  if (bare.empty()) return errs::Fail(NewError("qes.subject_invalid"));
  const std::string qualified = Subject(kind_, bare);
  if (name.empty()) return errs::Fail(NewError("qes.signer_required", qualified));
  // Subject, signer and moment are only the client's word until this succeeds, so it comes before
  // any use of the records.
  KV_TRY(handshake_->Verify(completion.ticket, Claims{qualified, name, completion.signed_at}));
  auto signature = SignatureFrom(completion.value, completion.algorithm, completion.certificate,
                                 name, completion.signed_at);
  // SignatureFrom does not know the subject; its error is replaced by one that names it.
  if (!signature) return errs::Fail(NewError("qes.failed", qualified));
  const SignatureCheck* check = handshake_->check();
  // Without a check the value counts as a real one, passes through the holder and payload
  // comparisons, and is stopped at the null test further down.
  const Simulation simulation = check ? check->Classify(*signature) : Simulation::kNone;
  if (simulation == Simulation::kRefused) {
    return errs::Fail(NewError("qes.failed", qualified, {}, {},
                               errs::New("qes: a simulated signature is no qualified signature")));
  }
  // A simulated value of a demonstration names no card holder; every other
  // value must come from a certificate that names the approver.
  if (simulation != Simulation::kAccepted) {
    const std::string holder = signature->CertificateName();
    const std::string account(textfold::TrimSpace(completion.account_name));
    // SameSigner lets an empty name match any other, so a certificate without a readable name has
    // to be refused separately.
    if (holder.empty() || !SameSigner(holder, account)) {
      return errs::Fail(NewError("qes.identity_mismatch", qualified, holder, account));
    }
  }
  Signature partial{
      .signed_by = name, .signed_at = completion.signed_at, .type = std::string(kType)};
  // The payload is computed afresh from the same three fields Prepare filled in. If the record
  // changed in between, the bytes differ and the signature is not filed for content the signer
  // never saw.
  KV_ASSIGN_OR_RETURN(const std::string payload, records_->Payload(c, bare, partial));
  if (payload != completion.payload) {
    return errs::Fail(NewError("qes.payload_mismatch", qualified));
  }
  if (check == nullptr) {
    return errs::Fail(NewError("qes.failed", qualified, {}, {},
                               errs::New("qes: no check of signature values is configured")));
  }
  if (auto checked = check->Check(payload, *signature); !checked) {
    return errs::Fail(NewError("qes.failed", qualified, {}, {}, checked.error()));
  }
  // Last on purpose: every refusal above leaves the record untouched.
  KV_TRY(records_->Commit(c, bare, *signature));
  return *std::move(signature);
}

}  // namespace kalvento::domain::qes
