/*
 * Installs a user's configuration on the first start and otherwise leaves things alone.
 * PrepareNativeFirstLaunchFor builds the plan, and PrepareUserFirstLaunch goes through its reasons
 * not to install in order, so InstallUserConfig runs only when none applies.
 */
#include "internal/services/startup/native_first_launch.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "internal/platform/oserror/os_error.h"

namespace kalvento::app::startup {
namespace {

// Whether anything answers to the name; a failure to tell is the error.
errs::Result<bool> FirstLaunchPathPresent(const std::string& path) {
  struct stat info {};
  // lstat looks at the name itself, so a symbolic link whose target is gone still counts as
  // present.
  if (::lstat(path.c_str(), &info) == 0) return true;
  // Only ENOENT means absent. A denied directory, for example, is an error, because taking it for
  // absent could start an installation over an existing one.
  if (errno == ENOENT) return false;
  return errs::Fail(oserror::OSError("lstat", path, errno));
}

}  // namespace

errs::Result<void> PrepareUserFirstLaunch(const VaultOpener& open_vault,
                                          const UserInstallPlan& plan) {
  KV_ASSIGN_OR_RETURN(const bool installed, FirstLaunchPathPresent(plan.env_file));
  if (installed) return {};
  // Runs before the quiet exits below, so its refusal is reported even when secrets are preset or
  // a machine-wide installation exists.
  KV_TRY(GuardAbsentPersonalInstallation(plan.env_file, plan.key_vault_dir));
  if (plan.preset_secrets) return {};
  // One existing path of the three is enough to leave the machine-wide installation in charge.
  for (const std::string& machine :
       {plan.machine_env_file, plan.machine_key_file, plan.machine_data_dir}) {
    KV_ASSIGN_OR_RETURN(const bool present, FirstLaunchPathPresent(machine));
    if (present) return {};
  }
  KV_TRY(InstallUserConfig(open_vault, plan));
  return {};
}

errs::Result<void> PrepareNativeFirstLaunchFor(std::string_view platform,
                                               const config::Lookup& environment,
                                               std::string_view home, std::string_view deployment,
                                               const VaultOpener& open_vault) {
  // The plan is made from the home directory, so an unknown one is refused before any path is
  // built from it.
  if (home.empty()) return errs::Fail(errs::New("app: the user's home directory is unknown"));
  KV_ASSIGN_OR_RETURN(const UserInstallPlan plan,
                      UserInstallPlanFor(platform, environment, home, deployment));
  return PrepareUserFirstLaunch(open_vault, plan);
}

}  // namespace kalvento::app::startup
