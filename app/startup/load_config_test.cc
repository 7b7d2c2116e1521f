#include "app/startup/load_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/apptest/startup_test_support.h"
#include "app/startup/bootstrap_startup.h"
#include "app/startup/configured_data_dir.h"
#include "app/startup/recovery_database.h"
#include "internal/kernel/keyvault/errors.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/services/bootstrap/activation.h"
#include "internal/services/bootstrap/bootstrap_test_support.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/startup/native_first_launch.h"

namespace kalvento::app::startup {
namespace {

namespace bf = bootstrap::fixtures;
using apptest::StartupHome;
using apptest::WriteTestFile;

bool LoadConfigMachineInstallationExists() {
  return std::filesystem::exists("/etc/kalvento/kalvento.env") ||
         std::filesystem::exists("/etc/kalvento/master.key") ||
         std::filesystem::exists("/var/lib/kalvento");
}

// The setup facts of a pending installation, or nothing.
std::shared_ptr<const NativeSetupRequired> LoadConfigPending(const errs::Result<Config>& loaded) {
  if (loaded) return nullptr;
  EXPECT_TRUE(errs::Is(loaded.error(), kErrNativeInstallationSetup)) << loaded.error().Message();
  EXPECT_EQ(loaded.error().Message(), kErrNativeInstallationSetup.Message());
  return errs::As<NativeSetupRequired>(loaded.error());
}

TEST(StartupLoadConfigTest, ActivationStateDecidesBetweenSetupAndRuntime) {
  apptest::TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0700), 0);
  const std::string dir = tmp.Join("runtime");
  ASSERT_TRUE(keyvault::EnsurePrivateDirectory(dir));
  const config::Lookup settings =
      config::MapLookup({{"KALVENTO_DEPLOYMENT", "server"}, {"KALVENTO_BOOTSTRAP_DIR", dir}});

  auto choice = LoadActivatedRuntime(settings, bf::kMasterKey, dir, RecoveryTargetStores);
  auto pending = LoadConfigPending(choice);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->Deployment(), "server");
  EXPECT_FALSE(pending->Prepared());
  EXPECT_FALSE(pending->PairingPending());

  const bootstrap::Profile profile = bf::ServerProfile();
  ASSERT_TRUE(bootstrap::PrepareActivation(dir, bf::kMasterKey, profile));
  pending = LoadConfigPending(
      LoadActivatedRuntime(settings, bf::kMasterKey, " " + dir + " ", RecoveryTargetStores));
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->Prepared());

  ASSERT_TRUE(bootstrap::CommitActivation(dir, bf::kMasterKey, "server"));
  auto active = LoadActivatedRuntime(settings, bf::kMasterKey, dir, RecoveryTargetStores);
  ASSERT_TRUE(active) << active.error().Message();
  EXPECT_EQ(active->NativeServer(), profile.listener);
  EXPECT_EQ(active->BootstrapDirectory(), dir);
  EXPECT_TRUE(active->Inner().database.sealed_dsn);

  // A profile file named beside the directory is refused, whatever it holds.
  auto both = config::MapLookup({{"KALVENTO_DEPLOYMENT", "server"},
                                 {"KALVENTO_RUNTIME_PROFILE", ""},
                                 {"KALVENTO_BOOTSTRAP_DIR", dir}});
  EXPECT_EQ(InspectActivatedRuntime(both, bf::kMasterKey, dir).error(),
            bootstrap::kErrInvalidProfile);
  EXPECT_EQ(LoadActivatedRuntime(both, bf::kMasterKey, dir, RecoveryTargetStores).error(),
            bootstrap::kErrInvalidProfile);
}

TEST(StartupLoadConfigTest, FirstLaunchInstallsThenTheActivatedRuntimeLoads) {
  if (LoadConfigMachineInstallationExists()) GTEST_SKIP() << "a machine-wide installation exists";
  apptest::StartupHome h;
  const NativeConfigSources sources{
      .environment = h.Environment(), .home = h.home(), .open_vault = h.Opener()};
  const UserInstallPlan plan = h.Plan();
  const std::string runtime = std::filesystem::path(plan.env_file).parent_path() / "runtime";

  auto first = LoadNativeConfigFrom(sources, "server");
  auto pending = LoadConfigPending(first);
  ASSERT_TRUE(pending) << first.error().Message();
  EXPECT_FALSE(pending->Prepared());
  EXPECT_EQ(apptest::Slurp(plan.env_file), *UserInstallManifest(plan));
  const std::string key = h.Key(plan);
  ASSERT_EQ(key.size(), 32u);

  // The installation flow seals and activates the server profile.
  ASSERT_TRUE(keyvault::EnsurePrivateDirectory(runtime));
  const bootstrap::Profile profile = bf::ServerProfile();
  ASSERT_TRUE(bootstrap::PrepareActivation(runtime, key, profile));
  pending = LoadConfigPending(LoadNativeConfigFrom(sources, "server"));
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->Prepared());
  ASSERT_TRUE(bootstrap::CommitActivation(runtime, key, "server"));

  auto active = LoadNativeConfigFrom(sources, "server");
  ASSERT_TRUE(active) << active.error().Message();
  EXPECT_TRUE(active->PersonalInstallation());
  EXPECT_EQ(active->DataDir(), plan.data_dir);
  EXPECT_EQ(active->LogDir(), plan.log_dir);
  EXPECT_EQ(active->BootstrapDirectory(), runtime);
  EXPECT_EQ(active->NativeServer(), profile.listener);
  EXPECT_EQ(active->Inner().master_key.view(), key);
  EXPECT_TRUE(active->IsProduction());
}

// A workstation's first start on a new computer installs its own user and
// key and then waits for its pairing, as the server's waits for its
// installation.
TEST(StartupLoadConfigTest, AWorkstationsFirstLaunchInstallsItsOwnUser) {
  if (LoadConfigMachineInstallationExists()) GTEST_SKIP() << "a machine-wide installation exists";
  apptest::StartupHome h;
  const NativeConfigSources sources{
      .environment = h.Environment(), .home = h.home(), .open_vault = h.Opener()};
  const UserInstallPlan plan = h.Plan("desktop");
  auto first = LoadNativeConfigFrom(sources, "desktop");
  auto pending = LoadConfigPending(first);
  ASSERT_TRUE(pending) << first.error().Message();
  EXPECT_EQ(pending->Deployment(), "desktop");
  EXPECT_EQ(apptest::Slurp(plan.env_file), *UserInstallManifest(plan));
  EXPECT_EQ(h.Key(plan).size(), 32u);
  // The server's user is a different one and stays uninstalled.
  EXPECT_FALSE(std::filesystem::exists(h.Plan("server").env_file));
  // A later start finds the same pending installation.
  EXPECT_TRUE(LoadConfigPending(LoadNativeConfigFrom(sources, "desktop")));
}

TEST(StartupLoadConfigTest, FirstLaunchLeavesExistingInstallationsAlone) {
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> env;
    std::function<void(const apptest::StartupHome&, const UserInstallPlan&)> arrange;
    bool refused;
  };
  const Case cases[] = {
      {"a user manifest, even without any machine installation",
       {},
       [](const apptest::StartupHome&, const UserInstallPlan& p) {
         apptest::WriteTestFile(p.env_file, "x");
       },
       false},
      {"a key preset in the environment",
       {{"KALVENTO_MASTER_KEY_FILE", "/etc/key"}},
       [](const apptest::StartupHome&, const UserInstallPlan&) {},
       false},
      {"a machine-wide data directory",
       {},
       [](const apptest::StartupHome& h, const UserInstallPlan&) {
         std::filesystem::create_directories(h.Machine("data"));
       },
       false},
      {"a key vault without its manifest",
       {},
       [](const apptest::StartupHome&, const UserInstallPlan& p) {
         std::filesystem::create_directories(p.key_vault_dir);
       },
       true},
      {"runtime state without its manifest",
       {},
       [](const apptest::StartupHome&, const UserInstallPlan& p) {
         std::filesystem::create_directories(std::filesystem::path(p.env_file).parent_path() /
                                             "runtime");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::StartupHome h;
    const UserInstallPlan plan = h.Plan("server", c.env);
    c.arrange(h, plan);
    const auto before = h.Snapshot();
    auto out = PrepareUserFirstLaunch(h.Opener(), plan);
    if (c.refused) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error(), kErrPersonalInstallation);
    } else {
      EXPECT_TRUE(out) << out.error().Message();
    }
    EXPECT_EQ(h.Snapshot(), before);
    EXPECT_TRUE(h.KeychainItems().empty());
  }
}

TEST(StartupLoadConfigTest, DataDirectoryStepChecksTheKeyBeforePreparing) {
  apptest::StartupHome h;
  const UserInstallPlan plan = h.Plan();
  ASSERT_TRUE(InstallUserConfig(h.Opener(), plan));
  const InstalledSettingsLoader installed = [&h](std::string_view deployment) {
    return LoadInstalledSettingsFor("linux", h.Environment(), h.home(), deployment);
  };
  std::filesystem::remove(plan.data_dir + "/vault");
  std::filesystem::remove(plan.data_dir);
  auto made = InstallConfiguredDataDirWith("server", installed, h.Opener(), ProtectedKeyLoader());
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(*made, plan.data_dir);
  EXPECT_EQ(apptest::ModeOf(plan.data_dir), 0700u);

  // Unreadable installation records stop the step.
  const std::string runtime = std::filesystem::path(plan.env_file).parent_path() / "runtime";
  ASSERT_TRUE(keyvault::EnsurePrivateDirectory(runtime));
  apptest::WriteTestFile(runtime + "/runtime.sealed", "not sealed");
  auto broken = InstallConfiguredDataDirWith("server", installed, h.Opener(), ProtectedKeyLoader());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), bootstrap::kErrInvalidProfile) << broken.error().Message();

  const InstalledSettingsLoader without_provider = [](std::string_view) {
    return errs::Result<InstalledSettings>(InstalledSettings{
        .lookup = config::MapLookup({{"KALVENTO_DATA_DIR", "/srv/data"}}), .personal = true});
  };
  EXPECT_EQ(
      InstallConfiguredDataDirWith("server", without_provider, h.Opener(), ProtectedKeyLoader())
          .error(),
      kErrPersonalInstallation);
  EXPECT_EQ(
      InstallConfiguredDataDirWith("kiosk", installed, h.Opener(), ProtectedKeyLoader()).error(),
      kErrPersonalInstallation);
}

TEST(StartupLoadConfigTest, SharedDataDirectoryBelongsToTheKalventoGroup) {
  apptest::TempDir tmp;
  const std::string dir = tmp.Join("shared/data");
  const InstalledSettingsLoader shared = [&dir](std::string_view) {
    return errs::Result<InstalledSettings>(InstalledSettings{
        .lookup = config::MapLookup(
            {{"KALVENTO_DATA_DIR", dir}, {"KALVENTO_DB_DSN", "postgres://u@127.0.0.1/db"}})});
  };
  auto made = InstallConfiguredDataDirWith("server", shared, apptest::StartupHome().Opener(),
                                           ProtectedKeyLoader());
  if (made) {
    EXPECT_EQ(*made, dir);
    EXPECT_EQ(apptest::ModeOf(dir), static_cast<mode_t>(S_ISGID | 0770));
  } else {
    // Without the group the step says how to create it.
    EXPECT_NE(made.error().Message().find("sudo groupadd --system kalvento"), std::string::npos)
        << made.error().Message();
  }
}

}  // namespace
}  // namespace kalvento::app::startup
