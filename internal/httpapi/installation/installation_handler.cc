/*
 * Answers the set-up requests of a desktop or server installation that is not yet active. Serve
 * passes paths outside the API to the assets and pairing calls to the network handler; for the
 * rest, Match checks method and body before the mutex is taken. Handle then inspects the
 * installation directory anew for each call and lets the state found there decide whether the call
 * fits. Server and resume calls go on to the activation under the directory's lock.
 * NewNativeInstallationHandler refuses an installation already active and hands Serve to the
 * continuation, which may pass in an activation.
 */
#include "internal/httpapi/installation/installation_handler.h"

#include <array>
#include <map>
#include <mutex>
#include <optional>

#include "internal/httpapi/installation/native_installation_continuation.h"
#include "internal/httpapi/response/allow.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/protocols/serverinstallation/installation_forms.h"
#include "internal/services/bootstrap/pairing_pending.h"
#include "internal/services/server/serverinstallation/bootstrap_lock.h"
#include "internal/services/server/serverinstallation/native_bootstrap_fault.h"
#include "internal/services/server/serverinstallation/native_server_database.h"
#include "internal/services/server/serverinstallation/native_server_defaults.h"
#include "internal/services/server/serverinstallation/native_server_setup.h"

namespace kalvento::httpapi::installation {
namespace {

namespace startup = app::startup;
using app::installation::ActivateNativeServer;
using app::installation::CheckNativeDatabase;
using app::installation::ClearNativeServerProfile;
using app::installation::DiscoverNativeDatabaseList;
using app::installation::InstallRestartAnswer;
using app::installation::InstallResumeBody;
using app::installation::InstallStateDocument;
using app::installation::NativeActivation;
using app::installation::NativeBootstrapFault;
using app::installation::NativeDatabaseCredentials;
using app::installation::NativeDatabaseList;
using app::installation::NativeDatabaseProbeRequest;
using app::installation::NativeInstallationContinuation;
using app::installation::NativeNetworkDefaults;
using app::installation::NativeServerActivation;
using app::installation::NativeServerRequest;
using app::installation::TakeNativeBootstrapLock;

// Paths are compared whole, so one with a trailing slash matches no route and is answered as
// setup.incomplete.
constexpr std::string_view kInstallStatePath = "/api/v1/setup/state";
constexpr std::string_view kInstallDatabasesPath = "/api/v1/setup/databases";
constexpr std::string_view kInstallDatabasePath = "/api/v1/setup/database";
constexpr std::string_view kInstallServerPath = "/api/v1/installation/server";
constexpr std::string_view kInstallResumePath = "/api/v1/installation/resume";
// The last segment of each path is the action name that the network handler receives.
constexpr std::array<std::string_view, 6> kInstallPairingPaths = {
    "/api/v1/installation/network/begin", "/api/v1/installation/network/prepare",
    "/api/v1/installation/network/poll",  "/api/v1/installation/network/redeem",
    "/api/v1/installation/network/renew", "/api/v1/installation/network/abandon"};

// What one request found in the installation directory. The key wipes
// itself; the prepared profile's listener key is wiped here.
struct InstallInspection {
  config::Lookup settings;
  ossl::SecretBytes key;
  std::string state;
  bootstrap::Profile profile;

  // Can be moved but not copied, so the keys are not duplicated by accident.
  InstallInspection() = default;
  InstallInspection(const InstallInspection&) = delete;
  InstallInspection& operator=(const InstallInspection&) = delete;
  InstallInspection(InstallInspection&&) = default;
  InstallInspection& operator=(InstallInspection&&) = default;
  // Runs for a moved-from inspection too, so it also wipes what a move left behind in its source.
  ~InstallInspection() { ClearNativeServerProfile(profile); }
};

enum class InstallRoute { kState, kDatabases, kDatabase, kServer, kResume };

// One API request after its method and body were accepted.
struct InstallCall {
  // Only the body that belongs to the route is filled; state and resume calls leave all three at
  // their defaults.
  InstallRoute route = InstallRoute::kState;
  NativeDatabaseCredentials credentials;
  NativeDatabaseProbeRequest probe;
  NativeServerRequest server;
};

// An empty cause tests false and is not wrapped.
errs::Error InstallUnavailable(const errs::Error& cause = {}) {
  return cause ? apperr::New("internal.unavailable").Wrap(cause)
               : apperr::New("internal.unavailable");
}

// An unset name and a value of blanks both come back as an empty string.
std::string InstallTrimmed(const config::Lookup& settings, std::string_view name) {
  return std::string(textfold::TrimSpace(config::Get(settings, name).value_or("")));
}

class NativeInstallApiHandler {
 public:
  // activation_ is built from options_, since `options` has been moved from by then. This relies
  // on options_ being declared before activation_.
  explicit NativeInstallApiHandler(NativeInstallationOptions options)
      : options_(std::move(options)),
        activation_{options_.server, options_.open, options_.config_from_profile} {}

  // The inspection through the installed settings.
  errs::Result<InstallInspection> Inspect() const {
    KV_ASSIGN_OR_RETURN(startup::InstalledSettings installed, options_.load(options_.kind));
    if (!installed.personal || !installed.lookup || !options_.open) {
      return errs::Fail(startup::kErrPersonalInstallation);
    }
    return InspectFrom(installed.lookup);
  }

  // Takes the settings from its caller, so that an activating call inspects the very settings
  // whose lock it holds.
  errs::Result<InstallInspection> InspectFrom(const config::Lookup& settings) const {
    const std::string dir = InstallTrimmed(settings, "KALVENTO_BOOTSTRAP_DIR");
    if (dir.empty() || !options_.inspect_runtime) {
      return errs::Fail(startup::kErrPersonalInstallation);
    }
    InstallInspection out;
    out.settings = settings;
    // The key comes first because the inspection of the directory needs a view of it.
    KV_ASSIGN_OR_RETURN(out.key, startup::ReadConfiguredOSKey(settings, options_.open));
    KV_ASSIGN_OR_RETURN(bootstrap::Inspection found,
                        options_.inspect_runtime(settings, out.key.view(), dir));
    out.state = std::move(found.state);
    out.profile = std::move(found.profile);
    // A move may leave bytes in its source, as it does with a short std::string, so the emptied
    // profile is wiped as well.
    ClearNativeServerProfile(found.profile);
    return out;
  }

  // `activate` may be null; an active installation is then only reported as needing a restart.
  void Serve(httpx::ResponseWriter& w, httpx::Request& r, const NativeActivation* activate) {
    const std::string& path = r.url.path;
    // "/api" and "/api/x" are API paths, while "/apis" goes to the assets.
    if (path != "/api" && !path.starts_with("/api/")) return options_.assets(w, r);
    for (std::string_view pairing : kInstallPairingPaths) {
      if (path != pairing) continue;
      // Workstation pairing belongs to the desktop edition and runs
      // under the directory's lock, not this handler's mutex.
      if (options_.kind == "desktop" && options_.network != nullptr) {
        // For "/api/v1/installation/network/poll" this passes "poll". The view points into a
        // constant, so it stays valid after the call.
        return options_.network(w, r, pairing.substr(pairing.rfind('/') + 1));
      }
      // Elsewhere the pairing paths are known but never usable: a wrong method is refused by
      // Allow, and a POST is an invalid request.
      if (!response::Allow(w, r, {"POST"})) return;
      return response::Error(w, apperr::New("request.invalid_parameter"));
    }
    // Done before the mutex is taken, so a refused request does not wait for an activation in
    // progress.
    std::optional<InstallCall> call = Match(w, r);
    if (!call) return;
    // Held until Handle has written the answer. Assets and pairing calls have returned before this
    // and never wait here.
    sync::MutexLock hold(mu_);
    Handle(w, r, *call, activate);
  }

 private:
  // Decides both what AnswerState offers and what Handle accepts, so the two stay in step.
  bool ServerCapable() const {
    return options_.kind == "server" && options_.server.HasServerCapabilities();
  }

  // The route and its decoded body; answers and returns nothing when the
  // request is refused.
  std::optional<InstallCall> Match(httpx::ResponseWriter& w, httpx::Request& r) {
    const std::string& path = r.url.path;
    InstallCall call;
    if (path == kInstallStatePath) {
      if (!response::Allow(w, r, {"GET"})) return std::nullopt;
      call.route = InstallRoute::kState;
      return call;
    }
    // Stays false when the method or the body is refused. Allow and DecodeJSON have then written
    // the answer themselves, so nothing more may be written below. The && keeps the body unread
    // after a refused method.
    bool decoded = false;
    if (path == kInstallDatabasesPath) {
      call.route = InstallRoute::kDatabases;
      decoded = response::Allow(w, r, {"POST"}) && response::DecodeJSON(w, r, call.credentials);
    } else if (path == kInstallDatabasePath) {
      call.route = InstallRoute::kDatabase;
      decoded = response::Allow(w, r, {"POST"}) && response::DecodeJSON(w, r, call.probe);
    } else if (path == kInstallServerPath) {
      call.route = InstallRoute::kServer;
      decoded = response::Allow(w, r, {"POST"}) && response::DecodeJSON(w, r, call.server);
    } else if (path == kInstallResumePath) {
      call.route = InstallRoute::kResume;
      // Decoded only to check its form; no value of it is passed on.
      InstallResumeBody body;
      decoded = response::Allow(w, r, {"POST"}) && response::DecodeJSON(w, r, body);
    } else {
      // Any other API path, such as "/api/v1/info", is told that the set-up is incomplete.
      response::Error(w, apperr::New("setup.incomplete"));
      return std::nullopt;
    }
    if (!decoded) return std::nullopt;
    return call;
  }

  void Handle(httpx::ResponseWriter& w, httpx::Request& r, const InstallCall& call,
              const NativeActivation* activate) KV_REQUIRES(mu_) {
    const bool activating =
        call.route == InstallRoute::kServer || call.route == InstallRoute::kResume;
    // The server and resume calls hold the directory's lock until the
    // answer is written, so no other process installs meanwhile.
    std::optional<instancelock::InstanceLock> lock;
    // Only a starting value: both branches below replace it before it is read.
    errs::Result<InstallInspection> inspected = errs::Fail(InstallUnavailable());
    if (activating) {
      errs::Result<startup::InstalledSettings> installed = options_.load(options_.kind);
      if (!installed) return response::Error(w, InstallUnavailable(installed.error()));
      if (!installed->personal || !installed->lookup) {
        return response::Error(w, InstallUnavailable());
      }
      // The lock is taken before the inspection. The other way round, another process could change
      // the directory in between and this call would act on a stale state.
      errs::Result<instancelock::InstanceLock> taken = TakeNativeBootstrapLock(installed->lookup);
      if (!taken) return response::Error(w, NativeBootstrapFault(taken.error()));
      // Moved to the outer variable, since a lock owned by this block would be released at its
      // end, before the activation.
      lock = std::move(*taken);
      // This branch goes around Inspect and so has to make its check for `open` itself.
      inspected = options_.open ? InspectFrom(installed->lookup)
                                : errs::Fail(startup::kErrPersonalInstallation);
    } else {
      inspected = Inspect();
    }
    if (!inspected) return response::Error(w, InstallUnavailable(inspected.error()));
    const InstallInspection& found = *inspected;

    if (call.route == InstallRoute::kState) {
      // With an activation at hand, an active installation is continued; without one, AnswerState
      // reports the restart.
      if (found.state == bootstrap::kStateActive && activate != nullptr) {
        return ContinueNativeInstallationState(w, r, options_.kind, found.settings,
                                               found.key.view(), found.profile,
                                               options_.config_from_profile, *activate);
      }
      return AnswerState(w, found);
    }
    // From here on an active installation is refused, so only a state call is answered once the
    // set-up is done.
    if (found.state == bootstrap::kStateActive) {
      return response::Error(w, apperr::New("setup.already_completed"));
    }
    const bool choosing = found.state == bootstrap::kStateAwaitingChoice;
    // A case that answers returns; a `break` means the call does not fit the state or this
    // installation and leads to the refusal after the switch.
    switch (call.route) {
      case InstallRoute::kDatabases: {
        if (!choosing || !ServerCapable()) break;
        errs::Result<NativeDatabaseList> listed =
            DiscoverNativeDatabaseList(options_.server, r.context, call.credentials);
        if (!listed) return response::Error(w, listed.error());
        return response::JSON(w, 200, *listed);
      }
      case InstallRoute::kDatabase: {
        if (!choosing || !ServerCapable()) break;
        // Gets the installation's key as well as the request, unlike the listing of databases
        // above.
        errs::Result<void> checked =
            CheckNativeDatabase(options_.server, r.context, found.key.view(), call.probe);
        if (!checked) return response::Error(w, checked.error());
        return response::NoContent(w);
      }
      case InstallRoute::kServer:
      case InstallRoute::kResume: {
        const bool resuming = call.route == InstallRoute::kResume;
        // A server call fits only while the choice is open, a resume call only when a server
        // profile is prepared and awaits activation. No state accepts both.
        const bool fits = resuming ? found.state == bootstrap::kStateAwaitingActivation &&
                                         found.profile.role == bootstrap::kRoleServer
                                   : choosing;
        if (!fits || !ServerCapable()) break;
        // Exactly one of the last two arguments is set: the prepared profile when resuming, the
        // request's body otherwise. Both pointers are borrowed from this call.
        errs::Result<void> done = ActivateNativeServer(
            activation_, r.context, found.settings, found.key.view(), found.state,
            resuming ? &found.profile : nullptr, resuming ? nullptr : &call.server);
        if (!done) return response::Error(w, done.error());
        return response::JSON(w, 200, InstallRestartAnswer{});
      }
      // Answered before the switch; named so that every route has a case.
      case InstallRoute::kState:
        break;
    }
    response::Error(w, apperr::New("request.invalid_parameter"));
  }

  void AnswerState(httpx::ResponseWriter& w, const InstallInspection& found) const {
    InstallStateDocument doc;
    doc.installation_role = options_.kind;
    // The state has one value, so at most one of these three is true; while the choice is open all
    // are false.
    doc.installation_pairing_pending = found.state == bootstrap::kStateAwaitingPairing;
    doc.installation_prepared = found.state == bootstrap::kStateAwaitingActivation;
    doc.restart_required = found.state == bootstrap::kStateActive;
    // Only a pending pairing says whether it is for a demonstration. If it cannot be read the
    // whole answer fails, instead of showing a demo flag that may be wrong.
    if (doc.installation_pairing_pending) {
      const std::string dir = InstallTrimmed(found.settings, "KALVENTO_BOOTSTRAP_DIR");
      errs::Result<bootstrap::PairingPending> pending =
          bootstrap::LoadPairingPending(dir, found.key.view());
      if (!pending) return response::Error(w, InstallUnavailable(pending.error()));
      errs::Result<bool> demo = bootstrap::PendingDemo(*pending);
      if (!demo) return response::Error(w, InstallUnavailable(demo.error()));
      doc.installation_demo = *demo;
    }
    // Asks for the same desktop kind and network handler as Serve does. The capability stays on
    // offer while a pairing is pending, not only while the choice is open.
    if (options_.kind == "desktop" && options_.network != nullptr &&
        (found.state == bootstrap::kStateAwaitingChoice ||
         found.state == bootstrap::kStateAwaitingPairing)) {
      doc.installation_capabilities["network"] = true;
    }
    if (ServerCapable()) {
      if (found.state == bootstrap::kStateAwaitingChoice) {
        doc.installation_capabilities["server"] = true;
        doc.installation_server_defaults = NativeNetworkDefaults(options_.server.interfaces);
      }
      // The same state and role that Handle demands of a resume call, so the offer is one it would
      // accept.
      if (found.state == bootstrap::kStateAwaitingActivation &&
          found.profile.role == bootstrap::kRoleServer) {
        doc.installation_capabilities["resume"] = true;
      }
    }
    response::JSON(w, 200, doc);
  }

  NativeInstallationOptions options_;
  // One installation call at a time: each inspects the directory, and an
  // activation goes through the one activation.
  sync::Mutex mu_;
  NativeServerActivation activation_ KV_GUARDED_BY(mu_);
};

}  // namespace

errs::Result<std::shared_ptr<NativeInstallationContinuation>> NewNativeInstallationHandler(
    NativeInstallationOptions options) {
  // Assets and load are called later without a check, so they must be present here. `open`,
  // `inspect_runtime` and `network` may be empty, as they are checked where they are used.
  if ((options.kind != "desktop" && options.kind != "server") || !options.assets || !options.load) {
    return errs::Fail(startup::kErrPersonalInstallation);
  }
  auto handler = std::make_shared<NativeInstallApiHandler>(std::move(options));
  {
    // Inspected once at the start, so an unreadable key or directory fails here and not at the
    // first request. The block ends the inspection, and its key is wiped, before the handler is
    // handed out.
    KV_ASSIGN_OR_RETURN(InstallInspection found, handler->Inspect());
    if (found.state == bootstrap::kStateActive) {
      return errs::Fail(apperr::New("setup.already_completed"));
    }
  }
  // The function shares ownership of the handler, so the mutex and the activation live as long as
  // the function does.
  return NewNativeInstallationContinuation(
      [handler](httpx::ResponseWriter& w, httpx::Request& r, const NativeActivation* activate) {
        handler->Serve(w, r, activate);
      });
}

}  // namespace kalvento::httpapi::installation
