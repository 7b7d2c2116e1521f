/*
 * Turns a protected installation's settings and master key into a runtime configuration. The
 * directory setting is looked at first and leads through the activation state, which ends in a
 * configuration, a recovery attempt or a setup-required failure. Only without that setting is a
 * sealed profile file opened directly. The loader at the end binds the recovery stores' opener to
 * this path for later calls.
 */
#include "internal/services/startup/bootstrap_startup.h"

#include "internal/platform/textfold/textfold.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/startup/runtime_overlay.h"
#include "internal/services/startup/setup_required.h"

namespace kalvento::app::startup {

errs::Result<bootstrap::Inspection> InspectActivatedRuntime(const config::Lookup& settings,
                                                            std::string_view master_key,
                                                            std::string_view bootstrap_dir) {
  // An installation directory is the one source of the profile; a second
  // one named beside it could silently replace what was activated.
  if (config::Get(settings, "KALVENTO_RUNTIME_PROFILE")) {
    // Presence alone is enough for the refusal, so a profile variable that is set but empty is
    // refused as well.
    return errs::Fail(bootstrap::kErrInvalidProfile);
  }
  return bootstrap::InspectActivation(textfold::TrimSpace(bootstrap_dir), master_key,
                                      config::Get(settings, "KALVENTO_DEPLOYMENT").value_or(""));
}

errs::Result<Config> LoadActivatedRuntime(const config::Lookup& settings,
                                          std::string_view master_key,
                                          std::string_view bootstrap_dir,
                                          const RecoveryTargetsOpener& open_targets) {
  errs::Result<bootstrap::Inspection> inspection =
      InspectActivatedRuntime(settings, master_key, bootstrap_dir);
  if (!inspection) {
    // Just this one error has a way forward here. Any other inspection error is passed on
    // unchanged, so callers can still compare it with the bootstrap errors.
    if (errs::Is(inspection.error(), bootstrap::kErrRecoveryMaintenance)) {
      return CompleteNativeBackupRecovery(settings, master_key, bootstrap_dir, open_targets);
    }
    return errs::Fail(inspection.error());
  }
  const bootstrap::Inspection& inspected = *inspection;
  if (inspected.state == bootstrap::kStateActive) {
    return ConfigFromRuntimeProfile(settings, master_key, inspected.profile);
  }
  // The flags tell the pending states apart: awaiting pairing gives pairing_pending true and
  // prepared false, awaiting activation gives the reverse, and any other inactive state leaves
  // both false.
  return errs::Fail(NativeSetupRequired::Make(
      config::Get(settings, "KALVENTO_DEPLOYMENT").value_or(""),
      /*pairing_pending=*/inspected.state == bootstrap::kStateAwaitingPairing,
      /*prepared=*/inspected.state == bootstrap::kStateAwaitingActivation));
}

errs::Result<Config> LoadProtectedRuntime(const config::Lookup& environment,
                                          std::string_view master_key,
                                          const RecoveryTargetsOpener& open_targets) {
  // Tests whether the variable is set, not whether it has text. An empty value therefore still
  // selects the directory and does not fall through to the profile file.
  if (const auto dir = config::Get(environment, "KALVENTO_BOOTSTRAP_DIR")) {
    return LoadActivatedRuntime(environment, master_key, *dir, open_targets);
  }
  const auto path = config::Get(environment, "KALVENTO_RUNTIME_PROFILE");
  if (!path) return errs::Fail(bootstrap::kErrInvalidProfile);
  const std::string deployment = config::Get(environment, "KALVENTO_DEPLOYMENT").value_or("");
  // The deployment goes in with the key, so a profile sealed for another role is refused even when
  // the key fits. An unset deployment is passed as empty text.
  KV_ASSIGN_OR_RETURN(const bootstrap::Profile profile,
                      bootstrap::LoadFile(textfold::TrimSpace(*path), master_key, deployment));
  return ConfigFromRuntimeProfile(environment, master_key, profile);
}

KeyedLoader ProtectedKeyLoader(RecoveryTargetsOpener open_targets) {
  // The opener is moved into the closure because the loader outlives this call. Each load borrows
  // it by const reference, so the loader can be called more than once.
  return
      [open_targets = std::move(open_targets)](const config::Lookup& lookup, std::string_view key) {
        return LoadProtectedRuntime(lookup, key, open_targets);
      };
}

}  // namespace kalvento::app::startup
