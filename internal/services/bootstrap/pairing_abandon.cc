/*
 * Puts a begun pairing aside by renaming its files into a timestamped folder inside the
 * installation directory. The directory is inspected before and after, so success means that it
 * went from "awaiting-pairing" back to "awaiting-choice". The order of the renames lets an
 * interrupted run be repeated.
 */
#include "internal/services/bootstrap/pairing_abandon.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "internal/kernel/keyvault/private_files.h"
#include "internal/services/bootstrap/activation.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/bootstrap/install_paths.h"
#include "internal/services/bootstrap/pairing_attempt.h"
#include "internal/services/bootstrap/pairing_pending.h"

namespace kalvento::bootstrap {

errs::Result<std::string> AbandonPairing(std::string_view dir, std::string_view master_key,
                                         clock::Instant now) {
  if (!ValidInstallDir(dir, master_key)) return errs::Fail(kErrInvalidProfile);
  KV_ASSIGN_OR_RETURN(const Inspection inspected, InspectActivation(dir, master_key, kRoleDesktop));
  if (inspected.state != kStateAwaitingPairing) return errs::Fail(kErrInvalidProfile);
  // The state alone is not enough, because it is still "awaiting-pairing" once a candidate or a
  // prepared network activation exists.
  KV_TRY(RequireNoLaterPairingFile(dir));

  const std::string parent = InstallPath(dir, kAbandonedPairingsDir);
  KV_TRY(keyvault::EnsurePrivateDirectory(parent));
  // The name is the clock's tick count, so two calls with the same instant share a folder, which
  // is why EEXIST is accepted.
  const std::string target =
      InstallPath(parent, std::to_string(now.time_since_epoch().count()) + "-pairing");
  if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST) {
    return errs::Fail(errs::Errorf("bootstrap: the pairing cannot be put aside: %s",
                                   std::generic_category().message(errno)));
  }
  // The owner before the attempt (an attempt without its owner still
  // reads as a first attempt cut short), the pending record last.
  for (std::string_view name : {kAttemptOwnerFile, kAttemptFile, kPairingPendingFile}) {
    const std::string from = InstallPath(dir, name);
    std::error_code missing;
    // A file that an earlier run already moved, or that was never written, is skipped.
    if (!std::filesystem::exists(from, missing)) continue;
    if (std::rename(from.c_str(), InstallPath(target, name).c_str()) != 0) {
      return errs::Fail(errs::Errorf("bootstrap: the pairing cannot be put aside: %s",
                                     std::generic_category().message(errno)));
    }
  }
  KV_ASSIGN_OR_RETURN(const Inspection after, InspectActivation(dir, master_key, kRoleDesktop));
  if (after.state != kStateAwaitingChoice) return errs::Fail(kErrInvalidProfile);
  return target;
}

}  // namespace kalvento::bootstrap
