#pragma once

// The user's keychain on this platform: a file-backed item store in a
// private directory under the user's data home (never in a vault
// directory). Each generic-password item is one owner-only file named after
// its service and account, created once. The four calls answer keychain
// statuses, which KeychainError maps to the vault's failures.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errs/errs.h"

namespace kalvento::keyvault {

inline constexpr int kStatusSuccess = 0;
inline constexpr int kStatusItemNotFound = -25300;
inline constexpr int kStatusDuplicateItem = -25299;
inline constexpr int kStatusDecode = -26275;
// The store cannot be reached (no data home, a failed check or I/O).
inline constexpr int kStatusNotAvailable = -25291;

inline constexpr std::size_t kMasterSecretSize = 32;

// Fixed for good: items are found by it.
inline constexpr std::string_view kKeychainService = "de.kalvento.kalvento.encryption";
inline constexpr std::string_view kKeychainLabel = "Kalvento encryption key";

// What one call asks of the store.
struct KeychainQuery {
  std::string item_class = "genp";
  std::string service;
  std::string account;
  // Creation: the target keychain and the label; lookups: the search list.
  std::string target_keychain;
  std::string label;
  std::vector<std::string> search_list;
};

class Keychain {
 public:
  // The item directory (an empty one makes every call kStatusNotAvailable).
  explicit Keychain(std::string directory) : directory_(std::move(directory)) {}
  virtual ~Keychain() = default;

  // The user's default keychain: "kalvento/keychain" under XDG_DATA_HOME
  // (when absolute) or under ~/.local/share.
  static std::shared_ptr<Keychain> Default();

  const std::string& directory() const { return directory_; }

  // Adds the item with 32 bytes of data; an existing item gives
  // kStatusDuplicateItem.
  virtual int VaultCreate(const char* account, const unsigned char* key32);
  // Copies the item's 32 bytes; an item that is not 32 bytes of data gives
  // kStatusDecode.
  virtual int VaultRead(const char* account, unsigned char* out32);
  virtual int VaultDelete(const char* account);
  virtual int VaultQuery(const char* account, bool for_create, KeychainQuery* out);

 private:
  std::string ItemPath(const KeychainQuery& query) const;
  std::string directory_;
};

// 0: success; -25300: kErrKeyMissing; -25299: kErrKeyExists; -26275:
// kErrKeyInvalid; any other: "%w (Keychain status %d)" on
// kErrStorageUnavailable.
errs::Result<void> KeychainError(int status);

}  // namespace kalvento::keyvault
