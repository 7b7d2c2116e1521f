#include "app/installation/native_network.h"

#include <string>

#include "internal/httpapi/response/allow.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/protocols/workstationforms/pairing_forms.h"
#include "internal/services/bootstrap/activation.h"
#include "internal/services/bootstrap/pairing_abandon.h"
#include "internal/services/bootstrap/pairing_attempt.h"
#include "internal/services/bootstrap/pairing_pending.h"
#include "internal/services/network/networkjoin/pairing_steps.h"
#include "internal/services/server/serverinstallation/bootstrap_lock.h"
#include "internal/services/server/serverinstallation/native_bootstrap_fault.h"

namespace kalvento::app::installation {
namespace {

namespace bs = bootstrap;
namespace response = httpapi::response;
namespace wf = workstationforms;

errs::Error Unavailable(const errs::Error& cause) {
  return apperr::New("internal.unavailable").Wrap(cause);
}

}  // namespace

void NativeNetworkController::Serve(httpx::ResponseWriter& w, httpx::Request& r,
                                    std::string_view step) const {
  if (!response::Allow(w, r, {"POST"})) return;
  wf::PairingBeginBody begin;
  wf::PairingUserBody user;
  if (step == "begin") {
    if (!response::DecodeJSON(w, r, begin)) return;
  } else if (step == "poll" || step == "abandon") {
    wf::PairingEmptyBody empty;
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
  errs::Result<instancelock::InstanceLock> lock = TakeNativeBootstrapLock(installed->lookup);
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
  // Starting over with another connection file: the pairing begun is put
  // aside (kept, not deleted) while nothing of it was redeemed.
  if (step == "abandon") {
    errs::Result<std::string> aside = bs::AbandonPairing(dir, key->view(), now_());
    if (!aside)
      return response::Error(w, apperr::New("request.invalid_parameter").Wrap(aside.error()));
    w.WriteHeader(204);
    return;
  }

  networkjoin::PairingSteps pairing(r.context, dir, std::move(*key), now_(), call_);
  errs::Result<wf::PairingResult> result = errs::Fail(apperr::New("request.invalid_parameter"));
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
  return std::make_shared<NativeNetworkController>(
      std::move(load), std::move(open), [] { return clock::Now(); }, networkjoin::TLSServerCall());
}

}  // namespace kalvento::app::installation
