/*
 * Works out where data, settings, logs and keys live, for a platform given by name, so the rules
 * for one system can be evaluated on another. The Default functions give run-time directories and
 * report no errors. UserInstallPaths and MachineInstallPaths plan an installation: they check the
 * platform, resolve each root through InstallPathValue and fail on a path that is not absolute.
 * Both groups build their paths with Join, which differs between them only in how it treats a
 * Windows network share.
 */
#include "internal/kernel/config/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "internal/kernel/config/reading.h"
#include "internal/platform/format/format.h"

namespace kalvento::config {
namespace {

bool IsWindows(std::string_view platform) { return platform == "windows"; }

// The two names of a per-user installation: the display name and, on
// Linux, the directory name.
std::string_view DisplayName(Deployment role) {
  return role.IsDesktop() ? "Kalvento" : "Kalvento Server";
}
// Used for the Linux directories only; macOS and Windows take DisplayName.
std::string_view LinuxName(Deployment role) {
  return role.IsDesktop() ? "kalvento" : "kalvento-server";
}

// Strips slashes and backslashes from both ends of each part, joins the rest with the platform's
// separator, then restores the root that the stripping removed. On Linux {"/home/a/", ".config"}
// becomes "home/a/.config" and then "/home/a/.config". Separators inside a part are left as they
// are.
std::string Join(std::string_view platform, std::initializer_list<std::string_view> parts,
                 bool keep_share) {
  const std::string_view sep = IsWindows(platform) ? "\\" : "/";
  std::string out;
  bool first = true;
  for (std::string_view part : parts) {
    const std::size_t begin = part.find_first_not_of("/\\");
    // A part that is empty or only separators adds nothing, so no doubled separator appears.
    if (begin == std::string_view::npos) continue;
    const std::size_t end = part.find_last_not_of("/\\");
    if (!first) out += sep;
    out += part.substr(begin, end - begin + 1);
    first = false;
  }
  // Reading the first part of an empty list would be undefined.
  if (parts.size() == 0) return out;
  // The root is taken from the first part even if the loop skipped it, so {"/", "a"} gives "/a".
  const std::string_view head = *parts.begin();
  if (!IsWindows(platform)) {
    if (head.starts_with('/')) out.insert(0, "/");
  } else if (keep_share && (head.starts_with("\\\\") || head.starts_with("//"))) {
    out.insert(0, "\\\\");
  }
  return out;
}

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// $ProgramData or C:\ProgramData; $LOCALAPPDATA or H\AppData\Local.
std::string ProgramData(const Lookup& lookup) {
  return Value(lookup, "ProgramData", "C:\\ProgramData");
}
std::string LocalAppData(const Lookup& lookup, std::string_view home) {
  const std::string value = Value(lookup, "LOCALAPPDATA", "");
  return value.empty() ? JoinFor("windows", {home, "AppData", "Local"}) : value;
}

// $VAR/leaf, or home/fallback/leaf when VAR is not set.
std::string XDG(const Lookup& lookup, std::string_view var, std::string_view home,
                std::string_view fallback, std::string_view leaf) {
  // A blank variable counts as not set here, unlike in InstallPathValue, where it is an error.
  const std::string value = Value(lookup, var, "");
  if (!value.empty()) return JoinFor("linux", {value, leaf});
  return JoinFor("linux", {home, fallback, leaf});
}

errs::Error UnabsoluteHome() {
  return errs::New("config: user home must resolve to an absolute path");
}

// Plans the separate test installation. UserInstallPaths comes here whenever KALVENTO_DEV_INSTANCE
// is present, so a value such as "0" is an error and does not mean "off".
errs::Result<UserInstallPlan> DevelopmentInstallPaths(std::string_view platform,
                                                      const Lookup& lookup, std::string_view home,
                                                      Deployment role) {
  const auto env = Get(lookup, "KALVENTO_ENV");
  // An absent variable compares unequal to any text, so a missing KALVENTO_ENV is refused as well.
  // The values are compared untrimmed.
  if (Get(lookup, "KALVENTO_DEV_INSTANCE") != "1" || platform != "darwin" || !role.IsDesktop() ||
      env != "development") {
    return errs::Fail(
        errs::New("config: KALVENTO_DEV_INSTANCE=1 requires a macOS development desktop"));
  }
  for (std::string_view name :
       {"KALVENTO_CONFIG_DIR", "KALVENTO_DATA_DIR", "KALVENTO_LOG_DIR", "KALVENTO_KEY_VAULT_DIR",
        "KALVENTO_BOOTSTRAP_DIR", "KALVENTO_RUNTIME_PROFILE", "KALVENTO_MASTER_KEY",
        "KALVENTO_MASTER_KEY_FILE", "KALVENTO_KEY_PROVIDER", "KALVENTO_DB_DSN"}) {
    // Presence alone is a conflict, even with a blank value, because these settings could lead the
    // test installation to other directories or keys.
    if (Get(lookup, name)) {
      return errs::Fail(errs::New(format::Sprintf(
          "config: %s conflicts with the isolated development installation", name)));
    }
  }
  if (!AbsoluteInstallPath(platform, home)) return errs::Fail(UnabsoluteHome());
  UserInstallPlan plan;
  plan.data_dir =
      JoinInstallPath(platform, {home, "Library", "Application Support", "Kalvento (Test)"});
  plan.env_file = JoinInstallPath(platform, {plan.data_dir, "kalvento.env"});
  plan.log_dir = JoinInstallPath(platform, {home, "Library", "Logs", "Kalvento (Test)"});
  plan.key_vault_dir = JoinInstallPath(platform, {plan.data_dir, "vault"});
  return plan;
}

// Directories used by UserInstallPaths where no KALVENTO_ variable overrides them.
struct Defaults {
  std::string config_dir;
  std::string data_dir;
  std::string log_dir;
};

// Expects a platform that SupportedInstallPlatform has accepted, so whatever is neither macOS nor
// Windows is treated as Linux. Linux keeps settings, data and logs under three separate roots; the
// other two put settings and data in one directory.
errs::Result<Defaults> UserInstallDefaults(std::string_view platform, const Lookup& lookup,
                                           std::string_view home, Deployment role) {
  Defaults d;
  if (platform == "darwin") {
    if (!AbsoluteInstallPath(platform, home)) return errs::Fail(UnabsoluteHome());
    d.config_dir =
        JoinInstallPath(platform, {home, "Library", "Application Support", DisplayName(role)});
    d.data_dir = d.config_dir;
    d.log_dir = JoinInstallPath(platform, {home, "Library", "Logs", DisplayName(role)});
    return d;
  }
  if (IsWindows(platform)) {
    KV_ASSIGN_OR_RETURN(const std::string root,
                        InstallPathValue(platform, lookup, "LOCALAPPDATA",
                                         JoinFor(platform, {home, "AppData", "Local"})));
    // InstallPathValue accepts \\server\share as absolute, so a share has to be turned away
    // separately.
    if (root.starts_with("\\\\") || root.starts_with("//")) {
      return errs::Fail(
          errs::New("config: the Windows user installation root must not be a UNC share"));
    }
    d.config_dir = JoinInstallPath(platform, {root, DisplayName(role)});
    d.data_dir = d.config_dir;
    d.log_dir = JoinInstallPath(platform, {root, DisplayName(role), "logs"});
    return d;
  }
  // With home "/home/a" and no XDG variables set, the roots are /home/a/.config,
  // /home/a/.local/share and /home/a/.local/state.
  KV_ASSIGN_OR_RETURN(
      const std::string config_root,
      InstallPathValue(platform, lookup, "XDG_CONFIG_HOME", JoinFor(platform, {home, ".config"})));
  KV_ASSIGN_OR_RETURN(const std::string data_root,
                      InstallPathValue(platform, lookup, "XDG_DATA_HOME",
                                       JoinFor(platform, {home, ".local", "share"})));
  KV_ASSIGN_OR_RETURN(const std::string state_root,
                      InstallPathValue(platform, lookup, "XDG_STATE_HOME",
                                       JoinFor(platform, {home, ".local", "state"})));
  d.config_dir = JoinInstallPath(platform, {config_root, LinuxName(role)});
  d.data_dir = JoinInstallPath(platform, {data_root, LinuxName(role)});
  d.log_dir = JoinInstallPath(platform, {state_root, LinuxName(role)});
  return d;
}

}  // namespace

// Tries HOME, then the account database, then the working directory, and at last returns ".". The
// result may therefore be relative; the installation planners check for that, the Default
// functions do not.
std::string UserHome() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with a null result when the user has no entry, so both are checked. The
  // strings of the entry live in buf, which must outlast the copy made by the return.
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return found->pw_dir;
  }
  std::vector<char> cwd(4096);
  if (::getcwd(cwd.data(), cwd.size()) != nullptr) return cwd.data();
  return ".";
}

std::string DataDir(const Lookup& lookup) { return DefaultDataDir(kPlatform, lookup, UserHome()); }
std::string ConfigDir(const Lookup& lookup) {
  return DefaultConfigDir(kPlatform, lookup, UserHome());
}
std::string LogDir(const Lookup& lookup) { return DefaultLogDir(kPlatform, lookup, UserHome()); }
std::string DemoDataDir(const Lookup& lookup) {
  return DefaultDemoDataDir(kPlatform, lookup, UserHome());
}

// The three named platforms use a machine-wide location and ignore home; only an unknown platform
// falls back to it.
std::string DefaultDataDir(std::string_view platform, const Lookup& lookup, std::string_view home) {
  if (platform == "darwin") return "/Library/Application Support/Kalvento";
  if (IsWindows(platform)) return JoinFor(platform, {ProgramData(lookup), "Kalvento"});
  if (platform == "linux") return "/var/lib/kalvento";
  return JoinFor(platform, {home, ".kalvento", "data"});
}

// Settings belong to the user on every platform, unlike the data directory above.
std::string DefaultConfigDir(std::string_view platform, const Lookup& lookup,
                             std::string_view home) {
  if (platform == "darwin") {
    return JoinFor(platform, {home, "Library", "Application Support", "Kalvento"});
  }
  if (IsWindows(platform)) return JoinFor(platform, {LocalAppData(lookup, home), "Kalvento"});
  if (platform == "linux") return XDG(lookup, "XDG_CONFIG_HOME", home, ".config", "kalvento");
  return JoinFor(platform, {home, ".kalvento"});
}

// Windows logs go under ProgramData beside the data, while macOS and Linux keep them per user.
std::string DefaultLogDir(std::string_view platform, const Lookup& lookup, std::string_view home) {
  if (platform == "darwin") return JoinFor(platform, {home, "Library", "Logs", "Kalvento"});
  if (IsWindows(platform)) return JoinFor(platform, {ProgramData(lookup), "Kalvento", "logs"});
  if (platform == "linux") return XDG(lookup, "XDG_STATE_HOME", home, ".local/state", "kalvento");
  return JoinFor(platform, {home, ".kalvento", "logs"});
}

// Lies under the user's own directories on every platform, apart from what DefaultDataDir returns.
std::string DefaultDemoDataDir(std::string_view platform, const Lookup& lookup,
                               std::string_view home) {
  if (platform == "darwin") {
    return JoinFor(platform, {home, "Library", "Application Support", "Kalvento (Demo)"});
  }
  if (IsWindows(platform)) {
    return JoinFor(platform, {LocalAppData(lookup, home), "Kalvento (Demo)"});
  }
  if (platform == "linux") {
    return XDG(lookup, "XDG_DATA_HOME", home, ".local/share", "kalvento-demo");
  }
  return JoinFor(platform, {home, ".kalvento", "demo-data"});
}

std::string JoinFor(std::string_view platform, std::initializer_list<std::string_view> parts) {
  return Join(platform, parts, false);
}

std::string JoinInstallPath(std::string_view platform,
                            std::initializer_list<std::string_view> parts) {
  return Join(platform, parts, true);
}

// Decides from the text alone and does not touch the file system. On Windows it accepts "C:\x",
// "C:/x" and \\server\share, but not "C:x", which depends on the current directory of that drive.
bool AbsoluteInstallPath(std::string_view platform, std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  if (!IsWindows(platform)) return path.starts_with('/');
  if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == ':' &&
      (path[2] == '\\' || path[2] == '/')) {
    return true;
  }
  std::string p(path);
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  if (!p.starts_with("\\\\")) return false;
  // The view is taken before substr because p.substr(2) would make a temporary string and leave
  // rest dangling.
  const std::string_view rest = std::string_view(p).substr(2);
  const std::size_t sep = rest.find('\\');
  if (sep == std::string_view::npos) return false;
  const std::string_view server = rest.substr(0, sep);
  std::string_view share = rest.substr(sep + 1);
  // Without a further backslash find returns npos and the whole remainder is the share name.
  share = share.substr(0, share.find('\\'));
  // "?" and "." in the server position mark Windows device paths such as \\?\C:\x, not a network
  // server.
  return !server.empty() && server != "?" && server != "." && !share.empty();
}

// A variable that is present wins even when blank: it trims to "" and fails the check. The
// fallback is checked too, so a relative home leads to an error that names the variable.
errs::Result<std::string> InstallPathValue(std::string_view platform, const Lookup& lookup,
                                           std::string_view name, std::string_view fallback) {
  std::string value(fallback);
  if (const auto present = Get(lookup, name)) value = Trim(*present);
  if (!AbsoluteInstallPath(platform, value)) {
    return errs::Fail(
        errs::New(format::Sprintf("config: %s must resolve to an absolute path", name)));
  }
  return value;
}

errs::Error SupportedInstallPlatform(std::string_view platform) {
  if (platform == "linux" || platform == "windows" || platform == "darwin") return errs::Error();
  return errs::New(format::Sprintf("config: unsupported installation platform %q", platform));
}

errs::Result<UserInstallPlan> UserInstallPaths(std::string_view platform, const Lookup& lookup,
                                               std::string_view home, Deployment role) {
  // Checked first because the name helpers treat any role that is not desktop as the server.
  if (role != kServer && role != kDesktop) {
    return errs::Fail(errs::New("config: unknown installation role"));
  }
  if (const errs::Error fault = SupportedInstallPlatform(platform)) return errs::Fail(fault);
  if (Get(lookup, "KALVENTO_DEV_INSTANCE")) {
    return DevelopmentInstallPaths(platform, lookup, home, role);
  }
  KV_ASSIGN_OR_RETURN(const Defaults defaults, UserInstallDefaults(platform, lookup, home, role));
  UserInstallPlan plan;
  // The vault follows the default data directory, not KALVENTO_DATA_DIR. With that set to /srv/kv,
  // a Linux desktop keeps its vault in /home/a/.local/share/kalvento/vault.
  plan.key_vault_dir = JoinInstallPath(platform, {defaults.data_dir, "vault"});
  KV_ASSIGN_OR_RETURN(
      const std::string config_dir,
      InstallPathValue(platform, lookup, "KALVENTO_CONFIG_DIR", defaults.config_dir));
  KV_ASSIGN_OR_RETURN(plan.data_dir,
                      InstallPathValue(platform, lookup, "KALVENTO_DATA_DIR", defaults.data_dir));
  KV_ASSIGN_OR_RETURN(plan.log_dir,
                      InstallPathValue(platform, lookup, "KALVENTO_LOG_DIR", defaults.log_dir));
  // The settings file follows KALVENTO_CONFIG_DIR, which has no field of its own in the plan.
  plan.env_file = JoinInstallPath(platform, {config_dir, "kalvento.env"});
  return plan;
}

errs::Result<MachineInstallPlan> MachineInstallPaths(std::string_view platform,
                                                     const Lookup& lookup) {
  if (const errs::Error fault = SupportedInstallPlatform(platform)) return errs::Fail(fault);
  std::string base;
  if (platform == "darwin") {
    base = "/Library/Application Support/Kalvento";
  } else if (platform == "linux") {
    base = "/var/lib/kalvento";
  } else {
    KV_ASSIGN_OR_RETURN(const std::string program_data,
                        InstallPathValue(platform, lookup, "ProgramData", "C:\\ProgramData"));
    base = JoinInstallPath(platform, {program_data, "Kalvento"});
  }
  // Only Linux separates settings from data. KALVENTO_DATA_DIR moves the data alone; the settings
  // file and the default key file stay under this root.
  const std::string config_root = platform == "linux" ? "/etc/kalvento" : base;
  MachineInstallPlan plan;
  KV_ASSIGN_OR_RETURN(plan.data_dir, InstallPathValue(platform, lookup, "KALVENTO_DATA_DIR", base));
  KV_ASSIGN_OR_RETURN(plan.master_key_file,
                      InstallPathValue(platform, lookup, "KALVENTO_MASTER_KEY_FILE",
                                       JoinInstallPath(platform, {config_root, "master.key"})));
  plan.env_file = JoinInstallPath(platform, {config_root, "kalvento.env"});
  return plan;
}

}  // namespace kalvento::config
