#include "internal/services/startup/key_provider.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "app/apptest/test_support.h"
#include "internal/kernel/keyvault/errors.h"

namespace kalvento::app::startup {
namespace {

using apptest::TempDir;

// The protected storage as the provider sees it: a key or none, and every
// attempt to create one counted.
class VaultStub final : public keyvault::Store {
 public:
  VaultStub(std::string key, int* creates) : key_(std::move(key)), creates_(creates) {}
  errs::Result<void> Create(std::string_view) override {
    // Counted through a pointer into the test's own record, because the vault is owned and
    // destroyed by the code under test before the count is read.
    ++*creates_;
    return errs::Fail(errs::New("vault stub: creating is not allowed"));
  }
  errs::Result<ossl::SecretBytes> Read() override {
    // An empty key stands for an empty vault and gives the same error kind that the tests look
    // for.
    if (key_.empty()) return errs::Fail(keyvault::kErrKeyMissing);
    return ossl::SecretBytes(key_);
  }

 private:
  std::string key_;
  int* creates_;
};

// What the opener saw. The test owns it, and it must outlive the opener, which keeps a reference
// to it.
struct Opened {
  std::string dir;
  std::string deployment;
  bool opened = false;
  int creates = 0;
};

VaultOpener Opener(std::string key, Opened& seen) {
  // The key is captured by value, so each call can build a new stub; seen is captured by
  // reference, so the test can read the results.
  return
      [key, &seen](std::string_view dir,
                   std::string_view deployment) -> errs::Result<std::unique_ptr<keyvault::Store>> {
        seen.dir = std::string(dir);
        seen.deployment = std::string(deployment);
        seen.opened = true;
        auto vault = std::make_unique<VaultStub>(key, &seen.creates);
        // The move turns the pointer to the stub into one to its base class, which is what the
        // opener's result holds.
        return std::unique_ptr<keyvault::Store>(std::move(vault));
      };
}

// The loader records the key it was handed and answers an empty record.
KeyedLoader Loader(std::string& got_key) {
  return [&got_key](const config::Lookup&, std::string_view key) -> errs::Result<Config> {
    got_key = std::string(key);
    return Config{};
  };
}

TEST(KeyProviderTest, RefusalsBeforeAnythingIsRead) {
  apptest::TempDir tmp;
  const std::string key_file = tmp.Join("master.key");
  // The key file really exists, so the first case shows a refusal despite a plain key at hand and
  // not one caused by a missing file.
  std::ofstream(key_file) << std::string(64, 'a');
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> env;
    const char* error;
  };
  // The second row joins two edge cases: a provider of blanks counts as empty, while an empty
  // bootstrap directory still counts as declared.
  const Case cases[] = {
      {"bootstrap without provider, even with a key file",
       {{"KALVENTO_BOOTSTRAP_DIR", tmp.path()}, {"KALVENTO_MASTER_KEY_FILE", key_file}},
       "app: native bootstrap requires KALVENTO_KEY_PROVIDER=os; refusing unprotected native "
       "startup"},
      {"blank provider counts as empty",
       {{"KALVENTO_KEY_PROVIDER", "  "}, {"KALVENTO_BOOTSTRAP_DIR", ""}},
       "app: native bootstrap requires KALVENTO_KEY_PROVIDER=os; refusing unprotected native "
       "startup"},
      {"runtime profile without provider",
       {{"KALVENTO_RUNTIME_PROFILE", "/x"}},
       "app: a declared runtime profile requires KALVENTO_KEY_PROVIDER=os; refusing unprotected "
       "native startup"},
      {"unknown provider",
       {{"KALVENTO_KEY_PROVIDER", "file"}},
       "app: unknown KALVENTO_KEY_PROVIDER; refusing a fallback to plaintext key storage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened seen;
    // A marker the loader would overwrite, which makes "never called" visible at the end of the
    // loop.
    std::string got_key = "<not called>";
    auto loaded =
        LoadConfiguredKeyWithRuntime(config::MapLookup(c.env), Opener("k", seen), Loader(got_key));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().Message(), c.error);
    // The message alone would not show the order; these two checks prove that the refusal came
    // before the vault and the loader.
    EXPECT_FALSE(seen.opened);
    EXPECT_EQ(got_key, "<not called>");
  }
}

TEST(KeyProviderTest, OsProviderLoadsWithTheStoredKeyAndMarksPrivate) {
  Opened seen;
  std::string got_key;
  const std::string key(32, 'k');
  // Each value carries stray blanks to show that the provider, the directory and the deployment
  // are all trimmed before use.
  auto loaded =
      LoadConfiguredKeyWithRuntime(config::MapLookup({{"KALVENTO_KEY_PROVIDER", " os "},
                                                      {"KALVENTO_KEY_VAULT_DIR", " /vault "},
                                                      {"KALVENTO_DEPLOYMENT", "server\n"}}),
                                   Opener(key, seen), Loader(got_key));
  ASSERT_TRUE(loaded) << loaded.error().Message();
  // The loader returns a default record, in which this flag is false, so it must have been set
  // after loading.
  EXPECT_TRUE(loaded->PersonalInstallation());
  EXPECT_EQ(got_key, key);
  EXPECT_EQ(seen.dir, "/vault");
  EXPECT_EQ(seen.deployment, "server");
}

TEST(KeyProviderTest, OsProviderNeverCreatesAMissingKey) {
  Opened seen;
  std::string got_key = "<not called>";
  // The empty key makes the stub's Read report a missing key.
  auto loaded = LoadConfiguredKeyWithRuntime(config::MapLookup({{"KALVENTO_KEY_PROVIDER", "os"}}),
                                             Opener("", seen), Loader(got_key));
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(errs::Is(loaded.error(), keyvault::kErrKeyMissing)) << loaded.error().Message();
  // Without this check a count of zero could simply mean that the vault was never opened.
  ASSERT_TRUE(seen.opened);
  EXPECT_EQ(seen.creates, 0);
  EXPECT_EQ(got_key, "<not called>");
}

TEST(KeyProviderTest, PrivateRuntimeFileLockIsExclusive) {
  apptest::TempDir tmp;
  // Restricts the directory to its owner before the private file is created in it.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0700), 0);
  const std::string path = tmp.Join("bootstrap.lock");
  // The file does not exist yet, so this call also covers its creation; the mode check below
  // confirms that only the owner can read and write it.
  auto first = LockPrivateRuntimeFile(path);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(apptest::ModeOf(path), 0600u);
  // The second attempt comes from the same process while the first lock is held, and it must still
  // be refused with the "already running" error.
  auto second = LockPrivateRuntimeFile(path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), instancelock::kErrAlreadyRunning);
  // Closing must release the lock, which the next attempt proves by succeeding on the file that is
  // still there.
  ASSERT_TRUE(first->Close());
  EXPECT_TRUE(LockPrivateRuntimeFile(path));
}

}  // namespace
}  // namespace kalvento::app::startup
