/*
 * Decides where the master key comes from and guards the private files used as locks.
 * LoadConfiguredKeyWithRuntime reads the provider word first and then either loads the environment
 * alone or passes the vault's key to the given loader. LockPrivateRuntimeFile first makes sure the
 * file exists and is private, then opens it and takes the lock on that descriptor.
 */
#include "internal/services/startup/key_provider.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "internal/kernel/keyvault/errors.h"
#include "internal/kernel/keyvault/private_files.h"

namespace kalvento::app::startup {
namespace {

// Lets values with stray blanks work: " os " becomes "os" and "server\n" becomes "server".
std::string TrimmedVar(const config::Lookup& lookup, std::string_view name) {
  std::string value = config::Get(lookup, name).value_or("");
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto first = value.find_first_not_of(kSpace);
  if (first == std::string::npos) return "";
  return value.substr(first, value.find_last_not_of(kSpace) - first + 1);
}

// Asks whether the variable exists, not whether it has a value, so a variable set to "" counts as
// set. An empty lookup function counts as nothing set.
bool IsSet(const config::Lookup& lookup, std::string_view name) {
  return lookup && lookup(name).has_value();
}

}  // namespace

VaultOpener SystemVaultOpener() {
  return [](std::string_view dir, std::string_view deployment) {
    return keyvault::Open(dir, deployment);
  };
}

errs::Result<ossl::SecretBytes> ReadConfiguredOSKey(const config::Lookup& lookup,
                                                    const VaultOpener& open_vault) {
  KV_ASSIGN_OR_RETURN(std::unique_ptr<keyvault::Store> vault,
                      open_vault(TrimmedVar(lookup, "KALVENTO_KEY_VAULT_DIR"),
                                 TrimmedVar(lookup, "KALVENTO_DEPLOYMENT")));
  // With create off, a missing key is reported as an error. A fresh key here could not open
  // records that were written under the old one.
  return keyvault::Load(vault.get(), /*create=*/false);
}

errs::Result<Config> LoadConfiguredKeyWithRuntime(const config::Lookup& lookup,
                                                  const VaultOpener& open_vault,
                                                  const KeyedLoader& load) {
  const std::string provider = TrimmedVar(lookup, "KALVENTO_KEY_PROVIDER");
  if (provider.empty()) {
    // Declaring native start-up is enough to refuse, even with an empty value; otherwise an
    // installation that lost its provider setting would load without the protected key.
    if (IsSet(lookup, "KALVENTO_BOOTSTRAP_DIR")) {
      return errs::Fail(errs::New(
          "app: native bootstrap requires KALVENTO_KEY_PROVIDER=os; refusing unprotected native "
          "startup"));
    }
    if (IsSet(lookup, "KALVENTO_RUNTIME_PROFILE")) {
      return errs::Fail(
          errs::New("app: a declared runtime profile requires KALVENTO_KEY_PROVIDER=os; refusing "
                    "unprotected native startup"));
    }
    KV_ASSIGN_OR_RETURN(config::Config inner, config::Load(lookup));
    return Config(std::move(inner));
  }
  if (provider != "os") {
    return errs::Fail(errs::New(
        "app: unknown KALVENTO_KEY_PROVIDER; refusing a fallback to plaintext key storage"));
  }
  // SecretBytes wipes the key however this function returns.
  KV_ASSIGN_OR_RETURN(ossl::SecretBytes key, ReadConfiguredOSKey(lookup, open_vault));
  // The view into key is valid only during this call, so a loader that needs the key later must
  // take its own copy.
  KV_ASSIGN_OR_RETURN(Config out, load(lookup, key.view()));
  out.SetPrivateUser(true);
  return out;
}

errs::Result<void> EnsurePrivateRuntimeFile(std::string_view path) {
  auto valid = keyvault::ValidatePrivateFile(path);
  // Only a missing file leads on to creation. A file that exists but fails the check is reported
  // and not replaced.
  if (valid || !errs::Is(valid.error(), keyvault::kErrKeyMissing)) return valid;
  // Another process may create the file between the check and this call, so "already exists" is
  // not a failure.
  if (auto made = keyvault::CreateEmptyPrivateFile(path);
      !made && !errs::Is(made.error(), keyvault::kErrKeyExists)) {
    return made;
  }
  // Checked again because the file may be the other process's and not the one made here.
  return keyvault::ValidatePrivateFile(path);
}

errs::Result<instancelock::InstanceLock> LockPrivateRuntimeFile(std::string_view path_view) {
  KV_TRY(EnsurePrivateRuntimeFile(path_view));
  const std::string path(path_view);
  struct stat named {};
  // Records the identity of the name itself, without following a symbolic link, for comparison
  // with what is opened below.
  if (::lstat(path.c_str(), &named) != 0) return errs::Fail(keyvault::kErrStorageUnavailable);
  int fd;
  // A signal can interrupt open before it finishes; that is no verdict on the file, so the call is
  // repeated.
  do {
    // O_NOFOLLOW refuses a symbolic link as the last path part, and O_CLOEXEC keeps the descriptor
    // out of programs started later.
    fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errs::Fail(keyvault::kErrStorageUnavailable);
  struct stat opened {};
  // Device and inode together identify a file. If they differ, the name was pointed at another
  // file between lstat and open, and a lock on it would not exclude holders of the first.
  if (::fstat(fd, &opened) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
    ::close(fd);
    return errs::Fail(keyvault::kErrStorageUnavailable);
  }
  auto lock = instancelock::TakeInstanceFileLock(fd);
  // A lock held elsewhere keeps its own error so that the caller can tell "already running" from
  // broken storage.
  if (!lock && !errs::Is(lock.error(), instancelock::kErrAlreadyRunning)) {
    return errs::Fail(keyvault::kErrStorageUnavailable);
  }
  return lock;
}

}  // namespace kalvento::app::startup
