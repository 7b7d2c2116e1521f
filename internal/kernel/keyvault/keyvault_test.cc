/*
 * Tests the way from a vault directory and role to a stored secret at several levels. FakeStore
 * scripts a store's answers to drive the branches of Load, and StatusKeychain returns one fixed
 * status to test how it is passed on. The remaining keychain tests use the real Keychain, one of
 * them on temporary directories where the written file is inspected.
 */
#include "internal/kernel/keyvault/keyvault.h"

#include <gtest/gtest.h>

#include <functional>

#include "internal/kernel/keyvault/keyvault_test_support.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/kernel/keyvault/vault_path.h"

namespace kalvento::keyvault {
namespace {

using fixtures::TempDir;

TEST(Open, RefusesPathsAndRolesOutsideTheRules) {
  struct Case {
    const char* name;
    std::string dir;
    std::string role;
  };
  // The zero-byte case gives its length, 4, explicitly; a plain literal would stop at "/a" and
  // test another path.
  const Case cases[] = {
      {"relative", "vault", "server"},
      {"root", "/", "server"},
      {"root by dots", "/a/..", "desktop"},
      {"double slash", "//host/share", "server"},
      {"zero byte", std::string("/a\0b", 4), "server"},
      {"role admin", "/var/vault", "admin"},
      {"empty role", "/var/vault", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = Open(c.dir, c.role);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error(), kErrStorageUnavailable);
  }
  EXPECT_TRUE(Open("/var/vault", "desktop").has_value());
}

TEST(AccountID, FollowsTheCleanedPathAndTheRole) {
  // The spellings below all clean to /a/b, for example /a//c/../b, and so must share one account;
  // the role alone is enough to change it.
  const std::string a = *AccountID("/a/b", "server");
  EXPECT_EQ(*AccountID("/a/b/", "server"), a);
  EXPECT_EQ(*AccountID("/a/./b", "server"), a);
  EXPECT_EQ(*AccountID("/a//c/../b", "server"), a);
  EXPECT_NE(*AccountID("/a/b", "desktop"), a);
  EXPECT_TRUE(AccountID("/a/b", "desktop")->starts_with("desktop."));
  // Stored items are found by this name: it never changes.
  EXPECT_EQ(a, "server.86a99024c8ef2f6c719b1d966b3b7ed0b9e42d00df1552a9d325b689926763b4");
}

// A store scripted per test.
class FakeStore : public Store {
 public:
  // Left empty, creation succeeds.
  std::function<errs::Result<void>(std::string_view)> create;
  // Answers are used up front to back, one for each Read; after the last one, Read reports a
  // missing key.
  std::vector<std::function<errs::Result<ossl::SecretBytes>()>> reads;
  int creates = 0;

  errs::Result<void> Create(std::string_view key) override {
    ++creates;
    // Copied, because the view points into a secret that Load destroys before the test looks at
    // it.
    last_created = std::string(key);
    return create ? create(key) : errs::Result<void>{};
  }
  errs::Result<ossl::SecretBytes> Read() override {
    if (reads.empty()) return errs::Fail(kErrKeyMissing);
    // Copied before the erase, which destroys the element that front() refers to.
    auto next = reads.front();
    reads.erase(reads.begin());
    return next();
  }
  std::string last_created;
};

auto Gives(std::string bytes) {
  // Captured by value, since the lambda runs long after Gives has returned.
  return [bytes]() -> errs::Result<ossl::SecretBytes> { return ossl::SecretBytes(bytes); };
}
auto Fails(errs::Error e) {
  return [e]() -> errs::Result<ossl::SecretBytes> { return errs::Fail(e); };
}

TEST(Load, DecidesByWhatTheStoreAnswers) {
  const std::string other(32, 'o');
  {
    SCOPED_TRACE("missing without creation");
    FakeStore s;
    s.reads = {Fails(kErrKeyMissing)};
    EXPECT_EQ(Load(&s, false).error(), kErrKeyMissing);
    EXPECT_EQ(s.creates, 0);
  }
  {
    SCOPED_TRACE("a 16-byte item");
    FakeStore s;
    s.reads = {Gives(std::string(16, 'x'))};
    // Creation is allowed here, yet the wrong-sized item must be reported and not replaced; the
    // count of 0 shows that.
    EXPECT_EQ(Load(&s, true).error(), kErrKeyInvalid);
    EXPECT_EQ(s.creates, 0);
  }
  {
    SCOPED_TRACE("another failure passes unchanged");
    FakeStore s;
    s.reads = {Fails(kErrStorageUnavailable)};
    EXPECT_EQ(Load(&s, true).error(), kErrStorageUnavailable);
  }
  {
    SCOPED_TRACE("adoption of an item created meanwhile");
    FakeStore s;
    s.create = [](std::string_view) -> errs::Result<void> { return errs::Fail(kErrKeyExists); };
    // The first read finds nothing, creation loses the race, and the second read gives the
    // winner's secret. Load must return it although it differs from the bytes it generated.
    s.reads = {Fails(kErrKeyMissing), Gives(other)};
    auto got = Load(&s, true);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->view(), other);
  }
  {
    SCOPED_TRACE("readback differs from what was stored");
    FakeStore s;
    // The same reads as in the adoption case, but creation succeeds, so the differing bytes now
    // count as a failed readback.
    s.reads = {Fails(kErrKeyMissing), Gives(other)};
    EXPECT_EQ(Load(&s, true).error(), kErrReadbackMismatch);
    EXPECT_EQ(s.last_created.size(), 32u);
  }
  {
    SCOPED_TRACE("a failed creation passes unchanged");
    FakeStore s;
    s.create = [](std::string_view) -> errs::Result<void> { return errs::Fail(kErrKeyInvalid); };
    s.reads = {Fails(kErrKeyMissing)};
    EXPECT_EQ(Load(&s, true).error(), kErrKeyInvalid);
  }
  EXPECT_EQ(Load(nullptr, true).error(), kErrStorageUnavailable);
}

TEST(KeychainStatus, MapsToTheVaultFailures) {
  // Written as plain numbers, so that a changed status constant makes the test fail.
  EXPECT_TRUE(KeychainError(0).has_value());
  EXPECT_EQ(KeychainError(-25300).error(), kErrKeyMissing);
  EXPECT_EQ(KeychainError(-25299).error(), kErrKeyExists);
  EXPECT_EQ(KeychainError(-26275).error(), kErrKeyInvalid);
  // Not one of the named statuses, so it takes the default branch, which wraps the error and
  // appends the number.
  const errs::Error other = KeychainError(-25293).error();
  EXPECT_TRUE(errs::Is(other, kErrStorageUnavailable));
  EXPECT_EQ(other.Message(),
            "keyvault: OS-protected key storage is unavailable for this user (Keychain status "
            "-25293)");
}

class StatusKeychain : public Keychain {
 public:
  // The directory is never used, because the overridden calls return before any file access.
  explicit StatusKeychain(int status) : Keychain("/nonexistent"), status_(status) {}
  int VaultRead(const char*, unsigned char*) override { return status_; }
  int VaultCreate(const char*, const unsigned char*) override { return status_; }

 private:
  int status_;
};

TEST(KeychainStore, PassesStatusesOnAndRefusesWrongSizes) {
  KeychainStore store("server.x", std::make_shared<StatusKeychain>(-25293));
  EXPECT_EQ(Load(&store, false).error().Message(),
            "keyvault: OS-protected key storage is unavailable for this user (Keychain status "
            "-25293)");
  // This keychain would report success, so kErrKeyInvalid can only come from the size check in
  // front of it; 31 and 33 lie on either side of 32.
  KeychainStore refusing("server.x", std::make_shared<StatusKeychain>(0));
  EXPECT_EQ(refusing.Create(std::string(31, 'k')).error(), kErrKeyInvalid);
  EXPECT_EQ(refusing.Create(std::string(33, 'k')).error(), kErrKeyInvalid);
}

TEST(Keychain, CreatesOnceAndReadsTheSameSecret) {
  TempDir home;
  TempDir vault;
  auto keychain = std::make_shared<Keychain>(home / "kalvento/keychain");
  auto store = OpenIn(keychain, vault.path(), "server");
  ASSERT_TRUE(store.has_value());

  EXPECT_EQ(Load(store->get(), false).error(), kErrKeyMissing);
  // A load without creation must not even leave the keychain directory behind.
  EXPECT_FALSE(std::filesystem::exists(home / "kalvento/keychain"));

  auto first = Load(store->get(), true);
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  EXPECT_EQ(first->size(), 32u);
  // With the item in place, create has no effect: the stored secret comes back and no new one is
  // made.
  auto again = Load(store->get(), true);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->view(), first->view());
  auto plain = Load(store->get(), false);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->view(), first->view());

  // The item is one owner-only file in the keychain directory, and the vault
  // directory stays empty.
  const std::string item = home / ("kalvento/keychain/" + std::string(kKeychainService) + "." +
                                   static_cast<KeychainStore*>(store->get())->account() + ".item");
  // The file holds the 32 bytes as they are, with nothing around them.
  EXPECT_EQ(fixtures::ReadFile(item), first->view());
  EXPECT_EQ(fixtures::Mode(item), 0600u);
  EXPECT_EQ(fixtures::Mode(home / "kalvento/keychain"), 0700u);
  EXPECT_TRUE(ValidateVaultContents(vault.path(), "server").has_value());

  // Another role addresses another item.
  auto desktop = OpenIn(keychain, vault.path(), "desktop");
  // Same keychain and vault directory, so only the role in the account name keeps the two items
  // apart.
  EXPECT_EQ(Load(desktop->get(), false).error(), kErrKeyMissing);

  // A damaged item reads as a decode failure.
  ASSERT_EQ(::truncate(item.c_str(), 16), 0);
  EXPECT_EQ(Load(store->get(), false).error(), kErrKeyInvalid);
  // The cast holds because OpenIn builds a KeychainStore. After the deletion the error changes
  // from invalid back to missing.
  EXPECT_EQ(keychain->VaultDelete(static_cast<KeychainStore*>(store->get())->account().c_str()),
            kStatusSuccess);
  EXPECT_EQ(Load(store->get(), false).error(), kErrKeyMissing);
}

TEST(Keychain, WithoutDataHomeIsUnavailable) {
  KeychainStore store("server.x", std::make_shared<Keychain>(""));
  // Creation is allowed, but an unavailable store is not a missing key, so Load stops after its
  // first read. The error carries a status number, which is why it is matched with errs::Is.
  auto got = Load(&store, true);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(errs::Is(got.error(), kErrStorageUnavailable));
}

}  // namespace
}  // namespace kalvento::keyvault
