#pragma once

// What the start-up tests share: a temporary home with its XDG directories,
// a file-backed keychain of its own, and a plan for that home whose
// machine-wide paths lie inside it too, so nothing outside is looked at.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/apptest/test_support.h"
#include "internal/kernel/config/lookup.h"
#include "internal/kernel/keyvault/keychain.h"
#include "internal/kernel/keyvault/keyvault.h"
#include "internal/services/startup/key_provider.h"
#include "internal/services/startup/user_install.h"

namespace kalvento::app::apptest {

class StartupHome {
 public:
  StartupHome() {
    home_ = tmp_.path() + "/home";
    std::filesystem::create_directories(home_);
    ::chmod(tmp_.path().c_str(), 0700);
    ::chmod(home_.c_str(), 0700);
    keychain_ = std::make_shared<keyvault::Keychain>(tmp_.path() + "/keychain");
  }

  const std::string& home() const { return home_; }
  std::string Machine(const std::string& name) const { return tmp_.path() + "/machine/" + name; }

  // The environment of a user with nothing set but the XDG directories and
  // whatever is added.
  config::Lookup Environment(std::map<std::string, std::string, std::less<>> extra = {}) const {
    extra.emplace("HOME", home_);
    extra.emplace("XDG_CONFIG_HOME", home_ + "/.config");
    extra.emplace("XDG_DATA_HOME", home_ + "/.local/share");
    extra.emplace("XDG_STATE_HOME", home_ + "/.local/state");
    return config::MapLookup(std::move(extra));
  }

  // The Linux plan of the deployment with the machine-wide paths moved into
  // the temporary directory.
  startup::UserInstallPlan Plan(std::string_view deployment = "server",
                                std::map<std::string, std::string, std::less<>> extra = {}) const {
    auto plan =
        startup::UserInstallPlanFor("linux", Environment(std::move(extra)), home_, deployment);
    if (!plan) return {};
    plan->machine_env_file = Machine("kalvento.env");
    plan->machine_data_dir = Machine("data");
    plan->machine_key_file = Machine("master.key");
    return *plan;
  }

  // The key vault in this test's own keychain.
  startup::VaultOpener Opener() const {
    return [keychain = keychain_](std::string_view dir, std::string_view role) {
      return keyvault::OpenIn(keychain, dir, role);
    };
  }
  // The items the keychain holds.
  std::set<std::string> KeychainItems() const {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(keychain_->directory(), ec)) {
      out.insert(entry.path().filename().string());
    }
    return out;
  }
  // The server's key in this keychain.
  std::string Key(const startup::UserInstallPlan& plan) const {
    auto vault = Opener()(plan.key_vault_dir, plan.deployment);
    if (!vault) return "";
    auto key = keyvault::Load(vault->get(), false);
    return key ? std::string(key->view()) : "";
  }

  // Every path below the temporary directory with its mode and, for files,
  // its content: a picture of the disk to compare before and after.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp_.path())) {
      const std::string path = entry.path().string();
      std::string facts = std::to_string(ModeOf(path));
      if (entry.is_regular_file()) facts += ":" + Slurp(path);
      out[path] = facts;
    }
    return out;
  }

 private:
  TempDir tmp_;
  std::string home_;
  std::shared_ptr<keyvault::Keychain> keychain_;
};

// Points the process's HOME and XDG directories into a home while it
// lives, for starts that read the process environment (the system key
// vault finds its keychain through XDG_DATA_HOME). The umask, which a
// personal installation's start narrows, is restored too.
class ScopedProcessHome {
 public:
  explicit ScopedProcessHome(const std::string& home) : old_umask_(::umask(022)) {
    ::umask(old_umask_);
    for (const auto& [name, value] :
         std::map<std::string, std::string>{{"HOME", home},
                                            {"XDG_CONFIG_HOME", home + "/.config"},
                                            {"XDG_DATA_HOME", home + "/.local/share"},
                                            {"XDG_STATE_HOME", home + "/.local/state"},
                                            {"XDG_CACHE_HOME", home + "/.cache"}}) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedProcessHome() {
    ::umask(old_umask_);
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ScopedProcessHome(const ScopedProcessHome&) = delete;
  ScopedProcessHome& operator=(const ScopedProcessHome&) = delete;

 private:
  mode_t old_umask_;
  std::map<std::string, std::optional<std::string>> saved_;
};

inline void WriteTestFile(const std::string& path, std::string_view content, mode_t mode = 0600) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ::chmod(path.c_str(), mode);
}

}  // namespace kalvento::app::apptest
