/*
 * Seals a server profile into a temporary file and loads it through the settings, once
 * successfully and then with one thing wrong at a time. Every refusal must be the same profile
 * error.
 */
#include "internal/services/startup/bootstrap_startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "app/apptest/test_support.h"
#include "internal/services/bootstrap/bootstrap_test_support.h"
#include "internal/services/bootstrap/errors.h"

namespace kalvento::app::startup {
namespace {

namespace bf = bootstrap::fixtures;

TEST(StartupBootstrapTest, ProfileIsFoundThroughTheDirectoryOrTheFile) {
  apptest::TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0700), 0);
  const std::string file = tmp.Join("runtime.sealed");
  ASSERT_TRUE(bootstrap::CreateFile(file, bf::kMasterKey, bf::ServerProfile()));

  // The spaces around the path are deliberate: the loader trims the value before it opens the
  // file.
  auto from_file =
      LoadProtectedRuntime(config::MapLookup({{"KALVENTO_RUNTIME_PROFILE", " " + file + " "},
                                              {"KALVENTO_DEPLOYMENT", "server"}}),
                           bf::kMasterKey, RecoveryTargetsOpener{});
  ASSERT_TRUE(from_file) << from_file.error().Message();
  EXPECT_TRUE(from_file->NativeServer());
  EXPECT_TRUE(from_file->Inner().database.sealed_dsn);

  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> env;
    std::string key;
  };
  // Apart from the first row, each case names the valid sealed file, so the refusal comes from the
  // key, the role or the directory setting and not from a missing profile.
  const Case cases[] = {
      {"neither a directory nor a file", {{"KALVENTO_DEPLOYMENT", "server"}}, bf::kMasterKey},
      {"another key",
       {{"KALVENTO_RUNTIME_PROFILE", file}, {"KALVENTO_DEPLOYMENT", "server"}},
       bf::kOtherMasterKey},
      {"another role",
       {{"KALVENTO_RUNTIME_PROFILE", file}, {"KALVENTO_DEPLOYMENT", "desktop"}},
       bf::kMasterKey},
      // A set but empty directory still chooses the installation directory,
      // which refuses a profile file named beside it.
      {"empty bootstrap directory",
       {{"KALVENTO_BOOTSTRAP_DIR", ""},
        {"KALVENTO_RUNTIME_PROFILE", file},
        {"KALVENTO_DEPLOYMENT", "server"}},
       bf::kMasterKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty opener is enough, because none of these cases gets as far as completing a recovery.
    auto loaded = LoadProtectedRuntime(config::MapLookup(c.env), c.key, RecoveryTargetsOpener{});
    ASSERT_FALSE(loaded);
    // Compares the error itself and not just the failure, so a wrong key and a wrong role look
    // alike to the caller.
    EXPECT_EQ(loaded.error(), bootstrap::kErrInvalidProfile) << loaded.error().Message();
  }
}

}  // namespace
}  // namespace kalvento::app::startup
