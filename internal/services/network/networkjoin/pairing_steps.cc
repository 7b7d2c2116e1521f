/*
 * Takes a workstation from a chosen connection file to an active network installation, one request
 * at a time. Begin checks the input and asks the server for its time before writing the pending
 * record, then hands over to Prepare. Prepare and Poll each fetch a candidate and record it, while
 * Redeem enrolls, polls once more and writes the activation. The steps share no progress in
 * memory: each reloads the records in dir_ through Server and Enrollment, so the records must
 * exist before a later step can run. Server traffic goes through Call and record access through
 * Stored, which decide the fault a caller sees.
 */
#include "internal/services/network/networkjoin/pairing_steps.h"

#include <optional>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/ossl/random.h"
#include "internal/services/bootstrap/activation.h"
#include "internal/services/bootstrap/connection_document.h"
#include "internal/services/bootstrap/enrollment_request.h"
#include "internal/services/bootstrap/network_activation.h"
#include "internal/services/bootstrap/pairing_attempt.h"
#include "internal/services/bootstrap/pairing_pending.h"

namespace kalvento::networkjoin {
namespace {

namespace bs = bootstrap;
namespace ns = networksetup;
namespace wf = workstationforms;

// A failing step of the records is the storage's fault.
template <class T>
errs::Result<T> Stored(errs::Result<T> result) {
  // The cause stays wrapped inside. A missing record ends here as well, so Poll on a directory
  // where Begin never ran answers setup.storage_unavailable.
  if (!result) return errs::Fail(apperr::New("setup.storage_unavailable").Wrap(result.error()));
  return result;
}

// The workstation's own account-service values a real server needs, as
// field faults the view shows at its inputs.
std::optional<apperr::Error> AccountFaults(const wf::PairingBeginBody& body) {
  // Faults are gathered, not returned at the first one, so an empty id and an empty secret are
  // both reported in one answer, the id first.
  apperr::ValidationError faults;
  const auto field = [](std::string_view name) { return *apperr::FieldByName(name); };
  // Emptiness is tested before form; otherwise an input left blank would be called malformed
  // instead of required.
  if (body.instance_id.empty()) {
    faults.Add(field("account.instanceId"), apperr::Code("validation.required"));
  } else if (!ns::ValidIdentifier(body.instance_id) || body.instance_id.size() > 64) {
    faults.Add(field("account.instanceId"), apperr::Code("validation.malformed"));
  }
  if (body.instance_secret.empty()) {
    faults.Add(field("account.instanceSecret"), apperr::Code("validation.required"));
  } else if (!bs::PendingSecret(body.instance_secret)) {
    faults.Add(field("account.instanceSecret"), apperr::Code("validation.malformed"));
  }
  // Holds no error when nothing was added, which Begin reads as permission to go on.
  return faults.Err();
}

// Why a connection file holds no usable server, as the staff member can
// mend it: not the file the console saves, one of another version, one
// whose server certificate is no longer (or not yet) valid.
apperr::Error ConnectionFileFault(std::string_view text, const errs::Error& cause) {
  const auto fault = [&](apperr::Code code) { return apperr::New(code).Wrap(cause); };
  // Begin calls this only after the check against now_ has failed. If the text still parses when
  // no time is given, its structure is sound and the validity period is what failed.
  if (bs::ParseServerConnectionStructure(text)) return fault("setup.file_expired");
  errs::Result<jsonx::Value> value = jsonx::Parse(text);
  if (!value || !value->is_object()) return fault("setup.file_malformed");
  const jsonx::Value* format = value->Find("format");
  if (format == nullptr || !format->is_string() || format->text() != bs::kConnectionFormat) {
    return fault("setup.file_format_unknown");
  }
  const jsonx::Value* version = value->Find("version");
  // Only a number other than 1 counts as another version: 2 gives setup.file_version_unsupported,
  // while a missing version or the string "1" falls through to setup.file_malformed.
  if (version != nullptr && version->is_number() && version->text() != "1") {
    return fault("setup.file_version_unsupported");
  }
  return fault("setup.file_malformed");
}

}  // namespace

errs::Result<wf::PairingResult> PairingSteps::Begin(const wf::PairingBeginBody& body) {
  // The connection file is the staff member's input: one that does not
  // hold a usable server is refused as such.
  errs::Result<bs::ServerConnection> parsed =
      bs::ParseServerConnection(body.server_connection, now_);
  if (!parsed) return errs::Fail(ConnectionFileFault(body.server_connection, parsed.error()));
  const bs::ServerConnection& server = *parsed;
  // A demo server skips these checks, so its body may leave the installation id and secret empty.
  if (!server.demo) {
    if (std::optional<apperr::Error> faults = AccountFaults(body)) return errs::Fail(*faults);
  }
  bs::PairingInput input;
  input.server_connection = body.server_connection;
  input.device_name = body.device_name;
  input.instance_id = body.instance_id;
  input.instance_secret = body.instance_secret;
  input.account_origin = body.account_origin;
  // The server is asked before anything is recorded: a file whose server
  // cannot be reached leaves the installation as it was, free for another.
  errs::Result<ns::CandidateWindow> window = Call<ns::CandidateWindow>(server, kTimePath, "{}");
  if (!window) {
    // Each way out after the copy was made must wipe it. This covers only the copy in input; body
    // is const and stays the caller's to clear.
    ossl::Wipe(input.instance_secret);
    return errs::Fail(window.error());
  }
  // An origin given in the body wins; the server's own is used only to fill an empty one.
  if (!server.demo && input.account_origin.empty()) input.account_origin = window->account_origin;
  errs::Result<bs::PairingPending> pending = bs::NewPairingPending(input, now_, ossl::RandomBytes);
  // NewPairingPending was the last reader of the secret in input, so it is wiped before the result
  // is looked at and the failing path is covered too.
  ossl::Wipe(input.instance_secret);
  if (!pending) return errs::Fail(apperr::New("request.invalid_parameter").Wrap(pending.error()));
  // The pending record and the attempt store must both be in place before Prepare, which loads the
  // one through Server and the other directly.
  KV_TRY(Stored(bs::CreatePairingPending(dir_, key_.view(), *pending)));
  KV_TRY(Stored(bs::InitializePairingAttempt(
      dir_, key_.view(), [](std::string_view path, std::string_view bytes, std::int64_t cap) {
        return keyvault::CreateCiphertext(path, bytes, cap);
      })));
  // Prepare asks for the time again, so a successful Begin makes three calls: time, time, prepare.
  return Prepare(body.user, /*renew=*/false);
}

errs::Result<wf::PairingResult> PairingSteps::Prepare(const ns::UserCredentials& user, bool renew) {
  KV_ASSIGN_OR_RETURN(const bs::ServerConnection server, Server());
  KV_ASSIGN_OR_RETURN(const ns::CandidateWindow window,
                      Call<ns::CandidateWindow>(server, kTimePath, "{}"));
  KV_ASSIGN_OR_RETURN(const bs::PairingAttempt attempt,
                      Stored(bs::LoadPairingAttempt(dir_, key_.view())));
  // Whether the window has ended is the server's clock's word.
  const bool ended = attempt.current && window.server_time >= attempt.current->window.expires_at;
  // With a window expiring at 12:10:00, a server time of 12:10:00 already counts as ended: renew
  // draws a new attempt, and a plain prepare answers renewal-required. At 12:09:59 renew is
  // refused and a plain prepare goes on with the same attempt. Without a current attempt renew
  // makes no difference, and a first one is drawn.
  if (!attempt.current) {
    KV_TRY(Stored(bs::CreatePairingAttempt(dir_, key_.view(), ossl::RandomBytes, window)));
  } else if (renew) {
    if (!ended) return errs::Fail(apperr::New("request.invalid_parameter"));
    KV_TRY(Stored(bs::RenewPairingAttempt(dir_, key_.view(), ossl::RandomBytes, attempt, window)));
  } else if (ended) {
    return wf::RenewalRequired();
  }
  // Enrollment loads the attempt from the directory again. The local attempt was read before the
  // create or renew above and may be empty or hold the ended window.
  KV_ASSIGN_OR_RETURN(const ns::EnrollmentRequest request, Enrollment(user));
  KV_ASSIGN_OR_RETURN(const std::string body, jsonx::Encode(request));
  KV_ASSIGN_OR_RETURN(ns::Candidate candidate, Call<ns::Candidate>(server, kPreparePath, body));
  // Recorded before it is returned, so a candidate that could not be stored is never shown as
  // pending. The move below must stay after this.
  KV_TRY(Stored(bs::RecordPairingCandidate(dir_, key_.view(), candidate)));
  return wf::Pending(std::move(candidate));
}

errs::Result<wf::PairingResult> PairingSteps::Poll() {
  KV_ASSIGN_OR_RETURN(const bs::ServerConnection server, Server());
  KV_ASSIGN_OR_RETURN(const bs::PairingAttempt attempt,
                      Stored(bs::LoadPairingAttempt(dir_, key_.view())));
  if (!attempt.current) return errs::Fail(apperr::New("request.invalid_parameter"));
  // A candidate whose window has ended by this machine's clock is not
  // asked for: the request must be renewed.
  if (!ns::CandidateLive(attempt.current->id, now_)) return wf::RenewalRequired();
  ns::PollRequest request;
  // The id and poll secret of the recorded attempt stand in for user credentials, so polling needs
  // no sign-in.
  request.candidate_id = attempt.current->id;
  request.poll_secret = attempt.current->poll_secret;
  KV_ASSIGN_OR_RETURN(const std::string body, jsonx::Encode(request));
  KV_ASSIGN_OR_RETURN(ns::Candidate candidate, Call<ns::Candidate>(server, kPollPath, body));
  KV_TRY(Stored(bs::RecordPairingCandidate(dir_, key_.view(), candidate)));
  return wf::Pending(std::move(candidate));
}

// Enrolls first and writes the activation last. A failure in any server step or check before
// PrepareNetworkActivation leaves the activation unwritten.
errs::Result<wf::PairingResult> PairingSteps::Redeem(const ns::UserCredentials& user) {
  KV_ASSIGN_OR_RETURN(const bs::ServerConnection server, Server());
  KV_ASSIGN_OR_RETURN(const ns::EnrollmentRequest request, Enrollment(user));
  KV_ASSIGN_OR_RETURN(const std::string body, jsonx::Encode(request));
  KV_ASSIGN_OR_RETURN(const ns::Identity identity, Call<ns::Identity>(server, kRedeemPath, body));
  // Compared with the ids that were sent, before anything is written, so an answer for another
  // device or instance cannot become this workstation's activation.
  if (identity.device_id != request.device.id ||
      identity.instance_id != request.device.instance_id) {
    return errs::Fail(
        Unavailable(errs::New("installation: the server enrolled another workstation")));
  }
  // The consumed candidate names the pharmacy the activation binds.
  KV_ASSIGN_OR_RETURN(const wf::PairingResult polled, Poll());
  // Poll can also succeed with renewal-required, so the candidate is tested for presence before
  // its consumed flag is read.
  if (!polled.candidate || !polled.candidate->consumed) {
    return errs::Fail(Unavailable(errs::New("installation: the candidate was not consumed")));
  }
  KV_TRY(
      Stored(bs::PrepareNetworkActivation(dir_, key_.view(), identity.tenant, identity.device_id,
                                          identity.instance_id, identity.enrollment_generation)));
  // Prepare and commit must be given the same four values, all taken from the one identity the
  // server returned.
  KV_TRY(Stored(bs::CommitNetworkActivation(dir_, key_.view(), identity.tenant, identity.device_id,
                                            identity.instance_id, identity.enrollment_generation)));
  KV_ASSIGN_OR_RETURN(const bs::Inspection inspected,
                      Stored(bs::InspectActivation(dir_, key_.view(), "desktop")));
  // The written state is read back, and a restart is asked for only when the directory itself
  // reports active.
  if (inspected.state != bs::kStateActive) {
    return errs::Fail(Unavailable(errs::New("installation: the workstation is not active")));
  }
  return wf::RestartRequired();
}

errs::Result<bs::ServerConnection> PairingSteps::Server() {
  KV_ASSIGN_OR_RETURN(const bs::PairingPending pending,
                      Stored(bs::LoadPairingPending(dir_, key_.view())));
  errs::Result<bs::ServerConnection> server = pending.CurrentServer(now_);
  // The record was readable but its server is not usable at now_, so this is reported as
  // unavailable and not as a storage fault.
  if (!server) return errs::Fail(Unavailable(server.error()));
  return server;
}

errs::Result<ns::EnrollmentRequest> PairingSteps::Enrollment(const ns::UserCredentials& user) {
  KV_ASSIGN_OR_RETURN(const bs::PairingPending pending,
                      Stored(bs::LoadPairingPending(dir_, key_.view())));
  KV_ASSIGN_OR_RETURN(const bs::PairingAttempt attempt,
                      Stored(bs::LoadPairingAttempt(dir_, key_.view())));
  // The attempt store can exist without a current attempt, since Begin initializes it before
  // Prepare draws one; dereferencing it below would then be invalid.
  if (!attempt.current) return errs::Fail(apperr::New("request.invalid_parameter"));
  return bs::EnrollmentFor(pending, *attempt.current, user);
}

// Sends one JSON body and decodes the answer into T. An error from call_ itself is passed on
// unchanged, so details it carries, such as the server's name, reach the view. An answer that does
// not decode, for example "{", becomes an unavailable fault.
template <class T>
errs::Result<T> PairingSteps::Call(const bs::ServerConnection& server, std::string_view path,
                                   const std::string& body) {
  if (!call_) return errs::Fail(Unavailable(errs::New("installation: no way to the server")));
  KV_ASSIGN_OR_RETURN(const std::string text, call_(c_, server, path, body));
  T out{};
  errs::Result<void> decoded = jsonx::Decode(text, out);
  if (!decoded) return errs::Fail(Unavailable(decoded.error()));
  return out;
}

}  // namespace kalvento::networkjoin
