/*
 * Keeps each 32-byte secret in a file of its own and answers with integer statuses. Creating,
 * reading and deleting first pass the account through VaultQuery, which rejects unusable names and
 * an empty directory, and then take the file name from ItemPath. Errors from the private-file
 * helpers are folded into statuses here, and KeychainError turns statuses back into errors for the
 * vault.
 */
#include "internal/kernel/keyvault/keychain.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "internal/kernel/keyvault/errors.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::keyvault {
namespace {

// Items are tiny; anything larger is not an item of ours.
constexpr std::int64_t kItemCap = 4096;

// The account becomes part of a file name, so a slash would split that name into further path
// components.
bool SafeAccount(std::string_view account) {
  if (account.empty() || account.size() > 255 || account == "." || account == "..") return false;
  for (char c : account) {
    if (c == '/' || c == '\0') return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<Keychain> Keychain::Default() {
  std::string base;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // A relative or empty value is passed over in favour of HOME, as it would tie the location to
  // the working directory.
  if (data_home != nullptr && data_home[0] == '/') {
    base = data_home;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.local/share";
  }
  return std::make_shared<Keychain>(base.empty() ? "" : base + "/kalvento/keychain");
}

int Keychain::VaultQuery(const char* account, bool for_create, KeychainQuery* out) {
  if (directory_.empty() || account == nullptr || !SafeAccount(account)) {
    return kStatusNotAvailable;
  }
  // Built aside and moved out at the end, so a refused call leaves *out as it was.
  KeychainQuery q;
  q.service = std::string(kKeychainService);
  q.account = account;
  if (for_create) {
    q.target_keychain = directory_;
    q.label = std::string(kKeychainLabel);
  } else {
    q.search_list = {directory_};
  }
  *out = std::move(q);
  return kStatusSuccess;
}

std::string Keychain::ItemPath(const KeychainQuery& query) const {
  // Needs a query filled by VaultQuery: front() on an empty search list is undefined. Both kinds
  // of query lead to the same path, so a created item is found again: "/k" and "server.x" give
  // "/k/de.kalvento.kalvento.encryption.server.x.item".
  const std::string& keychain =
      query.target_keychain.empty() ? query.search_list.front() : query.target_keychain;
  return keychain + "/" + query.service + "." + query.account + ".item";
}

int Keychain::VaultCreate(const char* account, const unsigned char* key32) {
  KeychainQuery query;
  if (const int status = VaultQuery(account, true, &query); status != kStatusSuccess) {
    return status;
  }
  if (!EnsurePrivateDirectory(directory_)) return kStatusNotAvailable;
  // No length is passed in, so key32 must point to at least kMasterSecretSize readable bytes.
  auto created = CreateCiphertext(
      ItemPath(query), std::string_view(reinterpret_cast<const char*>(key32), kMasterSecretSize),
      kItemCap);
  if (created) return kStatusSuccess;
  return errs::Is(created.error(), kErrKeyExists) ? kStatusDuplicateItem : kStatusNotAvailable;
}

int Keychain::VaultRead(const char* account, unsigned char* out32) {
  KeychainQuery query;
  if (const int status = VaultQuery(account, false, &query); status != kStatusSuccess) {
    return status;
  }
  auto data = ReadCiphertext(ItemPath(query), kItemCap);
  if (!data) {
    if (errs::Is(data.error(), kErrKeyMissing)) return kStatusItemNotFound;
    if (errs::Is(data.error(), kErrKeyInvalid)) return kStatusDecode;
    return kStatusNotAvailable;
  }
  // Checked before the copy: an item of 16 bytes would otherwise be read past its end. On every
  // failure out32 stays unwritten.
  if (data->size() != kMasterSecretSize) return kStatusDecode;
  std::memcpy(out32, data->data(), kMasterSecretSize);
  return kStatusSuccess;
}

int Keychain::VaultDelete(const char* account) {
  KeychainQuery query;
  if (const int status = VaultQuery(account, false, &query); status != kStatusSuccess) {
    return status;
  }
  if (::unlink(ItemPath(query).c_str()) != 0) {
    // ENOENT also covers a keychain directory that was never created.
    return errno == ENOENT ? kStatusItemNotFound : kStatusNotAvailable;
  }
  return kStatusSuccess;
}

errs::Result<void> KeychainError(int status) {
  switch (status) {
    case kStatusSuccess:
      return {};
    case kStatusItemNotFound:
      return errs::Fail(kErrKeyMissing);
    case kStatusDuplicateItem:
      return errs::Fail(kErrKeyExists);
    case kStatusDecode:
      return errs::Fail(kErrKeyInvalid);
    default:
      return errs::Fail(errs::Errorf("%w (Keychain status %d)", kErrStorageUnavailable, status));
  }
}

}  // namespace kalvento::keyvault
