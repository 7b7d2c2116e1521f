#include "internal/services/server/serverinstallation/native_installation_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/apptest/test_support.h"
#include "internal/services/server/serverinstallation/native_bootstrap_fault.h"

namespace kalvento::app::installation {
namespace {

// A data directory that holds every path an installation may own there.
class NativeInstallationDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.Join("data");
    settings_ = {
        {"KALVENTO_DATA_DIR", data_},
        {"KALVENTO_CONFIG_DIR", data_ + "/config/"},
        {"KALVENTO_BOOTSTRAP_DIR", data_ + "/config/runtime"},
        {"KALVENTO_KEY_VAULT_DIR", data_ + "/./keys"},
        {"KALVENTO_LOG_DIR", data_ + "/logs"},
    };
  }
  void Make(const std::string& relative, bool directory = false) {
    const std::filesystem::path path = data_ + "/" + relative;
    std::filesystem::create_directories(directory ? path : path.parent_path());
    if (!directory) std::ofstream(path) << "x";
  }
  errs::Result<void> Guard() { return GuardNativeInstallationData(config::MapLookup(settings_)); }

  apptest::TempDir dir_;
  std::string data_;
  std::map<std::string, std::string, std::less<>> settings_;
};

TEST_F(NativeInstallationDataTest, AnEmptyOrOwnDirectoryIsAccepted) {
  ASSERT_TRUE(Guard()) << "a missing directory is made";
  EXPECT_EQ(apptest::ModeOf(data_), 0700u);
  Make("config/kalvento.env");
  Make("config/runtime/runtime.sealed");
  Make("config/runtime/bootstrap.lock");
  Make("keys/server.item");
  Make("logs/kalvento.log");
  Make("logs/archive", /*directory=*/true);
  EXPECT_TRUE(Guard());
}

TEST_F(NativeInstallationDataTest, ForeignEntriesAreRefused) {
  struct Case {
    const char* name;
    std::function<void()> make;
    errs::Error want;
  };
  const Case cases[] = {
      {"an unrelated file", [&] { Make("orders.csv"); }, kErrNativeInstallationOccupied},
      {"an unrelated file beside the bootstrap files", [&] { Make("config/runtime/old.sealed"); },
       kErrNativeInstallationOccupied},
      {"a directory where the env file belongs", [&] { Make("config/kalvento.env", true); },
       kErrNativeInstallationOccupied},
      {"a file where the log directory belongs", [&] { Make("logs"); },
       kErrNativeInstallationOccupied},
      {"a symbolic link to an allowed file",
       [&] {
         Make("config/kalvento.env");
         std::filesystem::create_directories(data_ + "/config/runtime");
         std::filesystem::create_symlink(data_ + "/config/kalvento.env",
                                         data_ + "/config/runtime/runtime.sealed");
       },
       kErrNativeInstallationOccupied},
      {"an unreadable directory on the way",
       [&] {
         Make("config", true);
         ::chmod((data_ + "/config").c_str(), 0);
       },
       startup::kErrPersonalInstallation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data_);
    ASSERT_TRUE(Guard()) << "the empty directory is made private";
    c.make();
    errs::Result<void> guarded = Guard();
    if (::geteuid() == 0 && errs::Is(c.want, startup::kErrPersonalInstallation)) {
      // The superuser reads every directory.
    } else {
      ASSERT_FALSE(guarded);
      EXPECT_TRUE(errs::Is(guarded.error(), c.want)) << guarded.error().Message();
    }
    ::chmod((data_ + "/config").c_str(), 0700);
  }
}

TEST_F(NativeInstallationDataTest, WithoutADataDirectoryTheConfigurationIsBroken) {
  settings_.erase("KALVENTO_DATA_DIR");
  errs::Result<void> guarded = Guard();
  ASSERT_FALSE(guarded);
  EXPECT_TRUE(errs::Is(guarded.error(), startup::kErrPersonalInstallation));
}

}  // namespace
}  // namespace kalvento::app::installation
