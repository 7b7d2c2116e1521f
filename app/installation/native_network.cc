#include "app/installation/native_network.h"

#include <chrono>
#include <optional>
#include <string>

#include "internal/httpapi/response/allow.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/kernel/networksetup/networksetup.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/services/bootstrap/activation.h"
#include "internal/services/bootstrap/connection_document.h"
#include "internal/services/bootstrap/network_activation.h"
#include "internal/services/bootstrap/pairing_attempt.h"
#include "internal/services/bootstrap/pairing_pending.h"
#include "internal/services/server/serverinstallation/bootstrap_lock.h"
#include "internal/services/server/serverinstallation/native_bootstrap_fault.h"

namespace kalvento::app::installation {
namespace {

namespace bs = bootstrap;
namespace ns = networksetup;
namespace response = httpapi::response;

// How long one call to the server may take; the web view waits 90 s for
// a step, and a step makes at most three calls.
constexpr std::chrono::seconds kServerCallLimit(25);
// The most of one answer of the server that is read.
constexpr std::size_t kServerAnswerLimit = 64 * 1024;

// The body of the continuing steps: the member of staff's account sign-in.
struct PairingUserBody {
  ns::UserCredentials user;

  static const jsonx::Fields<PairingUserBody>& JsonFields() {
    static const jsonx::Fields<PairingUserBody> fields{
        jsonx::Field<&PairingUserBody::user>("user"),
    };
    return fields;
  }
};

// The body of begin: the connection file's text, the workstation's name,
// the sign-in and the installation's account-service values (none for a
// demonstration server, whose pairing draws its own; the account origin
// defaults to the one the server expects).
struct PairingBeginBody {
  std::string server_connection;
  std::string device_name;
  ns::UserCredentials user;
  std::string account_origin;
  std::string instance_id;
  std::string instance_secret;

  ~PairingBeginBody() { ossl::Wipe(instance_secret); }

  static const jsonx::Fields<PairingBeginBody>& JsonFields() {
    using B = PairingBeginBody;
    static const jsonx::Fields<B> fields{
        jsonx::Field<&B::server_connection>("serverConnection"),
        jsonx::Field<&B::device_name>("deviceName"),
        jsonx::Field<&B::user>("user"),
        jsonx::Field<&B::account_origin>("accountOrigin", jsonx::kOmitEmpty),
        jsonx::Field<&B::instance_id>("instanceId", jsonx::kOmitEmpty),
        jsonx::Field<&B::instance_secret>("instanceSecret", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

struct PairingEmptyBody {
  static const jsonx::Fields<PairingEmptyBody>& JsonFields() {
    static const jsonx::Fields<PairingEmptyBody> fields{};
    return fields;
  }
};

struct PairingResult {
  std::string phase;
  std::optional<ns::Candidate> candidate;
  std::string reason;

  static const jsonx::Fields<PairingResult>& JsonFields() {
    static const jsonx::Fields<PairingResult> fields{
        jsonx::Field<&PairingResult::phase>("phase"),
        jsonx::Field<&PairingResult::candidate>("candidate", jsonx::kOmitEmpty),
        jsonx::Field<&PairingResult::reason>("reason", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

PairingResult Pending(ns::Candidate candidate) {
  return PairingResult{.phase = "pending", .candidate = std::move(candidate), .reason = ""};
}
PairingResult RenewalRequired() {
  return PairingResult{.phase = "renewal-required", .candidate = std::nullopt, .reason = "expired"};
}
PairingResult RestartRequired() {
  return PairingResult{.phase = "restart-required", .candidate = std::nullopt, .reason = ""};
}

errs::Error Unavailable(const errs::Error& cause) {
  return cause ? apperr::New("internal.unavailable").Wrap(cause)
               : apperr::New("internal.unavailable");
}

// The server's refusal as the window may show it.
errs::Error ServerRefusal(int status, const std::string& path) {
  const errs::Error cause =
      errs::Errorf("installation: the server answered %s with %s", path, std::to_string(status));
  switch (status) {
    case 400:
      return apperr::New("request.invalid_parameter").Wrap(cause);
    case 401:
    case 403:
      return apperr::New("authz.forbidden").Wrap(cause);
    case 409:
    case 423:
      return apperr::New("resource.locked").Wrap(cause);
    default:
      return Unavailable(cause);
  }
}

// One step over the locked installation directory.
class PairingStep {
 public:
  PairingStep(const ctx::Context& c, std::string dir, ossl::SecretBytes key, clock::Instant now)
      : c_(c), dir_(std::move(dir)), key_(std::move(key)), now_(now) {}

  errs::Result<PairingResult> Begin(const PairingBeginBody& body) {
    // The connection file is the staff member's input: one that does not
    // hold a usable server is refused as such.
    errs::Result<bs::ServerConnection> parsed =
        bs::ParseServerConnection(body.server_connection, now_);
    if (!parsed) return errs::Fail(apperr::New("request.invalid_parameter").Wrap(parsed.error()));
    const bs::ServerConnection& server = *parsed;
    bs::PairingInput input;
    input.server_connection = body.server_connection;
    input.device_name = body.device_name;
    input.instance_id = body.instance_id;
    input.instance_secret = body.instance_secret;
    input.account_origin = body.account_origin;
    if (!server.demo && input.account_origin.empty()) {
      KV_ASSIGN_OR_RETURN(const ns::CandidateWindow window,
                          Call<ns::CandidateWindow>(server, kNetworkSetupTimePath, "{}"));
      input.account_origin = window.account_origin;
    }
    errs::Result<bs::PairingPending> pending =
        bs::NewPairingPending(input, now_, ossl::RandomBytes);
    ossl::Wipe(input.instance_secret);
    if (!pending) return errs::Fail(apperr::New("request.invalid_parameter").Wrap(pending.error()));
    KV_TRY(Stored(bs::CreatePairingPending(dir_, key_.view(), *pending)));
    KV_TRY(Stored(bs::InitializePairingAttempt(
        dir_, key_.view(), [](std::string_view path, std::string_view bytes, std::int64_t cap) {
          return keyvault::CreateCiphertext(path, bytes, cap);
        })));
    return Prepare(body.user, /*renew=*/false);
  }

  errs::Result<PairingResult> Prepare(const ns::UserCredentials& user, bool renew) {
    KV_ASSIGN_OR_RETURN(const bs::ServerConnection server, Server());
    KV_ASSIGN_OR_RETURN(const ns::CandidateWindow window,
                        Call<ns::CandidateWindow>(server, kNetworkSetupTimePath, "{}"));
    KV_ASSIGN_OR_RETURN(const bs::PairingAttempt attempt,
                        Stored(bs::LoadPairingAttempt(dir_, key_.view())));
    const bool ended = attempt.current && window.server_time >= attempt.current->window.expires_at;
    if (!attempt.current) {
      KV_TRY(Stored(bs::CreatePairingAttempt(dir_, key_.view(), ossl::RandomBytes, window)));
    } else if (renew) {
      if (!ended) return errs::Fail(apperr::New("request.invalid_parameter"));
      KV_TRY(
          Stored(bs::RenewPairingAttempt(dir_, key_.view(), ossl::RandomBytes, attempt, window)));
    } else if (ended) {
      return RenewalRequired();
    }
    KV_ASSIGN_OR_RETURN(const ns::EnrollmentRequest request, Enrollment(user));
    KV_ASSIGN_OR_RETURN(const std::string body, jsonx::Encode(request));
    KV_ASSIGN_OR_RETURN(ns::Candidate candidate,
                        Call<ns::Candidate>(server, kNetworkSetupPreparePath, body));
    KV_TRY(Stored(bs::RecordPairingCandidate(dir_, key_.view(), candidate)));
    return Pending(std::move(candidate));
  }

  errs::Result<PairingResult> Poll() {
    KV_ASSIGN_OR_RETURN(const bs::ServerConnection server, Server());
    KV_ASSIGN_OR_RETURN(const bs::PairingAttempt attempt,
                        Stored(bs::LoadPairingAttempt(dir_, key_.view())));
    if (!attempt.current) return errs::Fail(apperr::New("request.invalid_parameter"));
    if (!ns::CandidateLive(attempt.current->id, now_)) return RenewalRequired();
    ns::PollRequest request;
    request.candidate_id = attempt.current->id;
    request.poll_secret = attempt.current->poll_secret;
    KV_ASSIGN_OR_RETURN(const std::string body, jsonx::Encode(request));
    KV_ASSIGN_OR_RETURN(ns::Candidate candidate,
                        Call<ns::Candidate>(server, kNetworkSetupPollPath, body));
    KV_TRY(Stored(bs::RecordPairingCandidate(dir_, key_.view(), candidate)));
    return Pending(std::move(candidate));
  }

  errs::Result<PairingResult> Redeem(const ns::UserCredentials& user) {
    KV_ASSIGN_OR_RETURN(const bs::ServerConnection server, Server());
    KV_ASSIGN_OR_RETURN(const ns::EnrollmentRequest request, Enrollment(user));
    KV_ASSIGN_OR_RETURN(const std::string body, jsonx::Encode(request));
    KV_ASSIGN_OR_RETURN(const ns::Identity identity,
                        Call<ns::Identity>(server, kNetworkSetupRedeemPath, body));
    if (identity.device_id != request.device.id ||
        identity.instance_id != request.device.instance_id) {
      return errs::Fail(
          Unavailable(errs::New("installation: the server enrolled another workstation")));
    }
    // The consumed candidate names the pharmacy the activation binds.
    KV_ASSIGN_OR_RETURN(const PairingResult polled, Poll());
    if (!polled.candidate || !polled.candidate->consumed) {
      return errs::Fail(Unavailable(errs::New("installation: the candidate was not consumed")));
    }
    KV_TRY(
        Stored(bs::PrepareNetworkActivation(dir_, key_.view(), identity.tenant, identity.device_id,
                                            identity.instance_id, identity.enrollment_generation)));
    KV_TRY(
        Stored(bs::CommitNetworkActivation(dir_, key_.view(), identity.tenant, identity.device_id,
                                           identity.instance_id, identity.enrollment_generation)));
    KV_ASSIGN_OR_RETURN(const bs::Inspection inspected,
                        Stored(bs::InspectActivation(dir_, key_.view(), "desktop")));
    if (inspected.state != bs::kStateActive) {
      return errs::Fail(Unavailable(errs::New("installation: the workstation is not active")));
    }
    return RestartRequired();
  }

 private:
  // A failing step of the records is the storage's fault.
  template <class T>
  errs::Result<T> Stored(errs::Result<T> result) {
    if (!result) return errs::Fail(NativeBootstrapFault(result.error()));
    return result;
  }

  errs::Result<bs::ServerConnection> Server() {
    KV_ASSIGN_OR_RETURN(const bs::PairingPending pending,
                        Stored(bs::LoadPairingPending(dir_, key_.view())));
    errs::Result<bs::ServerConnection> server = pending.CurrentServer(now_);
    if (!server) return errs::Fail(Unavailable(server.error()));
    return server;
  }

  errs::Result<ns::EnrollmentRequest> Enrollment(const ns::UserCredentials& user) {
    KV_ASSIGN_OR_RETURN(const bs::PairingPending pending,
                        Stored(bs::LoadPairingPending(dir_, key_.view())));
    KV_ASSIGN_OR_RETURN(const bs::PairingAttempt attempt,
                        Stored(bs::LoadPairingAttempt(dir_, key_.view())));
    if (!attempt.current) return errs::Fail(apperr::New("request.invalid_parameter"));
    ns::EnrollmentRequest request;
    request.account_origin = pending.account_origin;
    request.candidate_id = attempt.current->id;
    request.poll_secret = attempt.current->poll_secret;
    request.bearer = pending.bearer;
    request.instance_secret = pending.instance_secret;
    request.device = {pending.device_id, pending.instance_id, pending.device_name};
    request.user = user;
    return request;
  }

  // One POST to the server under its own CA only, no redirect followed.
  template <class T>
  errs::Result<T> Call(const bs::ServerConnection& server, std::string_view path,
                       const std::string& body) {
    httpx::ClientOptions options;
    errs::Result<httpx::CertPool> roots = httpx::CertPool::FromPEM(server.ca_certificate);
    if (!roots) return errs::Fail(Unavailable(roots.error()));
    options.roots = std::move(*roots);
    options.user_agent = "";
    const httpx::Client client(std::move(options));
    KV_ASSIGN_OR_RETURN(httpx::ClientRequest request,
                        httpx::NewClientRequest("POST", server.origin + std::string(path), body));
    request.header.Set("Content-Type", "application/json");
    auto [c, cancel] = ctx::WithTimeout(c_, kServerCallLimit);
    errs::Result<httpx::ClientResponse> answer = client.Do(c, std::move(request));
    if (!answer) {
      cancel();
      return errs::Fail(Unavailable(answer.error()));
    }
    if (answer->status != 200) {
      cancel();
      return errs::Fail(ServerRefusal(answer->status, std::string(path)));
    }
    errs::Result<std::string> text = httpx::ReadAll(*answer->body, kServerAnswerLimit);
    cancel();
    if (!text) return errs::Fail(Unavailable(text.error()));
    T out{};
    errs::Result<void> decoded = jsonx::Decode(*text, out);
    if (!decoded) return errs::Fail(Unavailable(decoded.error()));
    return out;
  }

  ctx::Context c_;
  std::string dir_;
  ossl::SecretBytes key_;
  clock::Instant now_;
};

}  // namespace

void NativeNetworkController::Serve(httpx::ResponseWriter& w, httpx::Request& r,
                                    std::string_view step) const {
  if (!response::Allow(w, r, {"POST"})) return;
  PairingBeginBody begin;
  PairingUserBody user;
  if (step == "begin") {
    if (!response::DecodeJSON(w, r, begin)) return;
  } else if (step == "poll") {
    PairingEmptyBody empty;
    if (!response::DecodeJSON(w, r, empty)) return;
  } else if (step == "prepare" || step == "redeem" || step == "renew") {
    if (!response::DecodeJSON(w, r, user)) return;
  } else {
    return response::Error(w, apperr::New("request.invalid_parameter"));
  }

  errs::Result<startup::InstalledSettings> installed = load_("desktop");
  if (!installed) return response::Error(w, Unavailable(installed.error()));
  if (!installed->personal || !installed->lookup || !open_) {
    return response::Error(w, Unavailable(startup::kErrPersonalInstallation));
  }
  // Held until the answer is written: no other step or process changes
  // the records meanwhile.
  errs::Result<startup::InstanceLock> lock = TakeNativeBootstrapLock(installed->lookup);
  if (!lock) return response::Error(w, NativeBootstrapFault(lock.error()));
  errs::Result<ossl::SecretBytes> key = startup::ReadConfiguredOSKey(installed->lookup, open_);
  if (!key) return response::Error(w, Unavailable(key.error()));
  const std::string dir(
      textfold::TrimSpace(config::Get(installed->lookup, "KALVENTO_BOOTSTRAP_DIR").value_or("")));

  // An attempt whose creation was cut short is put right first.
  if (step != "begin") {
    errs::Result<bool> resumed = bs::ResumePairingAttemptOwner(dir, key->view());
    if (!resumed) return response::Error(w, NativeBootstrapFault(resumed.error()));
  }
  errs::Result<bs::Inspection> inspected = bs::InspectActivation(dir, key->view(), "desktop");
  if (!inspected) return response::Error(w, NativeBootstrapFault(inspected.error()));
  if (inspected->state == bs::kStateActive) {
    return response::Error(w, apperr::New("setup.already_completed"));
  }
  const std::string_view wanted =
      step == "begin" ? bs::kStateAwaitingChoice : bs::kStateAwaitingPairing;
  if (inspected->state != wanted) {
    return response::Error(w, apperr::New("request.invalid_parameter"));
  }

  PairingStep pairing(r.context, dir, std::move(*key), now_());
  errs::Result<PairingResult> result = errs::Fail(apperr::New("request.invalid_parameter"));
  if (step == "begin") result = pairing.Begin(begin);
  if (step == "prepare") result = pairing.Prepare(user.user, /*renew=*/false);
  if (step == "renew") result = pairing.Prepare(user.user, /*renew=*/true);
  if (step == "poll") result = pairing.Poll();
  if (step == "redeem") result = pairing.Redeem(user.user);
  if (!result) return response::Error(w, result.error());
  response::JSON(w, 200, *result);
}

errs::Result<std::shared_ptr<NativeNetworkController>> DefaultNativeNetworkController(
    std::string_view deployment, startup::InstalledSettingsLoader load, startup::VaultOpener open) {
  if (deployment == "server") return std::shared_ptr<NativeNetworkController>();
  if (deployment != "desktop" || !load || !open) {
    return errs::Fail(startup::kErrPersonalInstallation);
  }
  return std::make_shared<NativeNetworkController>(std::move(load), std::move(open),
                                                   [] { return clock::Now(); });
}

}  // namespace kalvento::app::installation
