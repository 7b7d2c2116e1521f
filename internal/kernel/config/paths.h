#pragma once

// Where an installation keeps its files: the default directories of the
// configuration, and the plans of a per-user and a machine-wide
// installation. Planning only computes paths; nothing is created here.
//
// The operations that take a platform word accept "linux", "darwin" and
// "windows"; the program itself runs on Linux and passes kPlatform.

#include <initializer_list>
#include <string>
#include <string_view>

#include "internal/kernel/config/config.h"
#include "internal/kernel/config/lookup.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::config {

// The platform word of this build.
inline constexpr std::string_view kPlatform = "linux";

// The current user's home directory; else the working directory; else ".".
std::string UserHome();

// The default directories of this platform for the current user.
std::string DataDir(const Lookup& lookup);
std::string ConfigDir(const Lookup& lookup);
std::string LogDir(const Lookup& lookup);
std::string DemoDataDir(const Lookup& lookup);

// The same for any platform and home. XDG_*, ProgramData and LOCALAPPDATA
// are read through the lookup (trimmed; blank counts as not set).
std::string DefaultDataDir(std::string_view platform, const Lookup& lookup, std::string_view home);
std::string DefaultConfigDir(std::string_view platform, const Lookup& lookup,
                             std::string_view home);
std::string DefaultLogDir(std::string_view platform, const Lookup& lookup, std::string_view home);
std::string DefaultDemoDataDir(std::string_view platform, const Lookup& lookup,
                               std::string_view home);

struct UserInstallPlan {
  std::string env_file;
  std::string data_dir;
  std::string log_dir;
  std::string key_vault_dir;
  friend bool operator==(const UserInstallPlan&, const UserInstallPlan&) = default;
};
errs::Result<UserInstallPlan> UserInstallPaths(std::string_view platform, const Lookup& lookup,
                                               std::string_view home, Deployment role);

struct MachineInstallPlan {
  std::string env_file;
  std::string data_dir;
  std::string master_key_file;
  friend bool operator==(const MachineInstallPlan&, const MachineInstallPlan&) = default;
};
errs::Result<MachineInstallPlan> MachineInstallPaths(std::string_view platform,
                                                     const Lookup& lookup);

// Joins parts with the platform's separator, each part without leading and
// trailing separators and empty parts dropped; outside Windows the result
// starts with "/" when the first part did.
std::string JoinFor(std::string_view platform, std::initializer_list<std::string_view> parts);
// JoinFor that keeps the leading "\\" of a Windows network share.
std::string JoinInstallPath(std::string_view platform,
                            std::initializer_list<std::string_view> parts);
// Whether the path is absolute on the platform (a Windows drive path or
// \\server\share; "/..." elsewhere); never for "" or a path with a NUL.
bool AbsoluteInstallPath(std::string_view platform, std::string_view path);
// The variable's trimmed value when present (blank too), else the default;
// it must be absolute: "config: NAME must resolve to an absolute path".
errs::Result<std::string> InstallPathValue(std::string_view platform, const Lookup& lookup,
                                           std::string_view name, std::string_view fallback);
// "config: unsupported installation platform %q" for words other than
// linux, windows and darwin.
errs::Error SupportedInstallPlatform(std::string_view platform);

}  // namespace kalvento::config
