/*
 * Runs the current-user installation through its public functions: planning the paths, rendering
 * the manifest, installing, and loading the settings back. Tests that touch the disk build their
 * own StartupHome, take a plan from it and pass its Opener to InstallUserConfig, so plan,
 * manifest, directories and keychain items belong to one home. The installing tests then check the
 * returned value or error as well as what lies on disk, often by comparing a Snapshot taken before
 * the call with one taken after. Loading tests install first, because the settings are read from
 * the manifest that InstallUserConfig wrote.
 */
#include "internal/services/startup/user_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/apptest/startup_test_support.h"
#include "internal/kernel/keyvault/errors.h"

namespace kalvento::app::startup {
namespace {

using apptest::StartupHome;
using apptest::WriteTestFile;

// Builds the full text of a wrapped refusal, the message of kErrFreshSetupRefused followed by ": "
// and the detail, so that tests can compare whole messages and tell one refusal from another.
std::string UserInstallFreshRefusal(std::string_view detail) {
  return std::string(kErrFreshSetupRefused.Message()) + ": " + std::string(detail);
}

TEST(StartupUserInstallTest, LinuxPlanUsesTheXdgDirectories) {
  apptest::StartupHome h;
  // The preset has blanks around it and still counts as a configured database, so preset_secrets
  // comes out true. The all-blank key further down comes out false.
  auto plan = UserInstallPlanFor("linux", h.Environment({{"KALVENTO_DB_DSN", " postgres://x "}}),
                                 h.home(), "server");
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->deployment, "server");
  // The server deployment gets directories named "kalvento-server" while the desktop one uses
  // plain "kalvento", so both can be installed under one home without sharing a manifest.
  EXPECT_EQ(plan->env_file, h.home() + "/.config/kalvento-server/kalvento.env");
  EXPECT_EQ(plan->data_dir, h.home() + "/.local/share/kalvento-server");
  EXPECT_EQ(plan->log_dir, h.home() + "/.local/state/kalvento-server");
  // The vault lies inside the data directory. That is why the emptiness check on the data
  // directory needs an allowed child: a vault directory there must not count as existing data.
  EXPECT_EQ(plan->key_vault_dir, h.home() + "/.local/share/kalvento-server/vault");
  EXPECT_EQ(plan->machine_env_file, "/etc/kalvento/kalvento.env");
  EXPECT_EQ(plan->machine_data_dir, "/var/lib/kalvento");
  EXPECT_EQ(plan->machine_key_file, "/etc/kalvento/master.key");
  EXPECT_TRUE(plan->preset_secrets);

  // A blank preset names nothing.
  auto blank = UserInstallPlanFor("linux", h.Environment({{"KALVENTO_MASTER_KEY", "  "}}), h.home(),
                                  "desktop");
  ASSERT_TRUE(blank);
  EXPECT_FALSE(blank->preset_secrets);
  EXPECT_EQ(blank->env_file, h.home() + "/.config/kalvento/kalvento.env");

  EXPECT_EQ(UserInstallPlanFor("plan9", h.Environment(), h.home(), "server").error().Message(),
            "app: user installation is only available on macOS and Windows");
  EXPECT_EQ(UserInstallPlanFor("linux", h.Environment(), h.home(), "kiosk").error().Message(),
            "app: unknown deployment");
}

TEST(StartupUserInstallTest, ManifestHoldsOneSortedLinePerSetting) {
  apptest::StartupHome h;
  const std::string root = h.home();
  auto server = UserInstallManifest(h.Plan("server"));
  ASSERT_TRUE(server) << server.error().Message();
  // The text is compared byte for byte because an installed manifest is recognised by its exact
  // bytes. Changing the order, the quoting or the header would make manifests already on disk
  // count as differing, and a repeated installation would then be refused. The order follows from
  // ManifestValues being a std::map, which iterates by key.
  EXPECT_EQ(*server,
            "# Kalvento current-user installation; no secrets.\n"
            "KALVENTO_BOOTSTRAP_DIR='" +
                root + "/.config/kalvento-server/runtime'\n" + "KALVENTO_CONFIG_DIR='" + root +
                "/.config/kalvento-server'\n" + "KALVENTO_DATA_DIR='" + root +
                "/.local/share/kalvento-server'\n" +
                "KALVENTO_DEPLOYMENT='server'\n"
                "KALVENTO_ENV='production'\n"
                "KALVENTO_KEY_PROVIDER='os'\n"
                "KALVENTO_KEY_VAULT_DIR='" +
                root + "/.local/share/kalvento-server/vault'\n" + "KALVENTO_LOG_DIR='" + root +
                "/.local/state/kalvento-server'\n");
  auto desktop = UserInstallManifest(h.Plan("desktop"));
  ASSERT_TRUE(desktop);
  // One header line plus eight settings gives nine line feeds for the server. The desktop manifest
  // has one setting more.
  EXPECT_EQ(std::count(server->begin(), server->end(), '\n'), 1 + 8);
  EXPECT_EQ(std::count(desktop->begin(), desktop->end(), '\n'), 1 + 9);
  // The leading line feed in the search text proves that the setting starts a line of its own and
  // isn't part of another value.
  EXPECT_NE(desktop->find("\nKALVENTO_QES_STATION='pcsc'\n"), std::string::npos);
}

TEST(StartupUserInstallTest, UnsafeValuesAndOversizedManifestsAreRefused) {
  struct Case {
    const char* name;
    std::string value;
  };
  // Values are written between single quotes, one per line. A line feed could therefore start a
  // second setting, as the KALVENTO_MASTER_KEY case tries, and a single quote would end the value
  // early. The zero byte case passes the length 4, since a string built from the literal alone
  // would stop after "/a".
  const Case cases[] = {
      {"empty", ""},
      {"leading space", " /a"},
      {"trailing no-break space", "/a\u00a0"},
      {"line feed", "/a\nKALVENTO_MASTER_KEY=x"},
      {"carriage return", "/a\rb"},
      {"zero byte", std::string("/a\0b", 4)},
      {"single quote", "/a'b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // KALVENTO_A is acceptable, so the error has to name KALVENTO_B, the setting at fault.
    auto out = SerializeUserInstallManifest({{"KALVENTO_A", "/ok"}, {"KALVENTO_B", c.value}}, {});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Message(), "app: unsafe installation configuration value for KALVENTO_B");
  }
  // The same empty value passes once its name is in the may_be_empty set.
  EXPECT_TRUE(SerializeUserInstallManifest({{"KALVENTO_B", ""}}, {"KALVENTO_B"}));
  // 70000 plain characters break no rule about content but exceed kUserManifestCap, which is
  // 65536, so the size check is what refuses them.
  auto big = SerializeUserInstallManifest({{"KALVENTO_A", std::string(70000, 'a')}}, {});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Message(), "app: installation configuration exceeds its size limit");
}

TEST(StartupUserInstallTest, FreshInstallationAndAnIdenticalSecondRun) {
  apptest::StartupHome h;
  const UserInstallPlan plan = h.Plan();
  auto first = InstallUserConfig(h.Opener(), plan);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(*first, plan.env_file);
  EXPECT_EQ(apptest::Slurp(plan.env_file), *UserInstallManifest(plan));
  // Owner-only modes are part of the result: 0600 for the manifest here, 0700 for the directories
  // below. A later run refuses a manifest with mode 0644, as AnEditedManifestIsNeverOverwritten
  // shows.
  EXPECT_EQ(apptest::ModeOf(plan.env_file), 0600u);
  for (const std::string& dir : {std::filesystem::path(plan.env_file).parent_path().string(),
                                 plan.data_dir, plan.log_dir, plan.key_vault_dir}) {
    EXPECT_EQ(apptest::ModeOf(dir), 0700u) << dir;
  }
  const std::string key = h.Key(plan);
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(h.KeychainItems().size(), 1u);

  // Taken after the key has been read, so the second InstallUserConfig is the one call between the
  // two snapshots. Equal snapshots mean that it verified the installation without writing.
  const auto before = h.Snapshot();
  auto second = InstallUserConfig(h.Opener(), plan);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(*second, plan.env_file);
  EXPECT_EQ(h.Snapshot(), before);
  // A changed key would leave data encrypted under the first one unreadable, so the second run
  // must hand back the same bytes.
  EXPECT_EQ(h.Key(plan), key);
}

TEST(StartupUserInstallTest, RefusalsLeaveTheDiskAsItWas) {
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> env;
    // Runs after the plan is made and before the snapshot, so what it puts on disk belongs to the
    // state that must survive the refusal.
    std::function<void(const apptest::StartupHome&, const UserInstallPlan&)> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"a file in the data directory",
       {},
       [](const apptest::StartupHome&, const UserInstallPlan& p) {
         apptest::WriteTestFile(p.data_dir + "/orders.db", "x");
       },
       UserInstallFreshRefusal("existing data is present")},
      {"a non-empty log directory inside the data directory",
       {{"KALVENTO_LOG_DIR", ""}},
       [](const apptest::StartupHome&, const UserInstallPlan& p) {
         // An empty log directory inside the data directory would be tolerated; the file in it is
         // what turns it into existing data.
         apptest::WriteTestFile(p.data_dir + "/logs/kalvento.log", "x");
       },
       UserInstallFreshRefusal("existing data is present")},
      {"a database preset in the environment",
       {{"KALVENTO_DB_DSN", "postgres://u@h/db"}},
       [](const apptest::StartupHome&, const UserInstallPlan&) {},
       UserInstallFreshRefusal("existing key/database configuration is present")},
      {"a machine-wide key",
       {},
       [](const apptest::StartupHome& h, const UserInstallPlan&) {
         apptest::WriteTestFile(h.Machine("master.key"), "k");
       },
       UserInstallFreshRefusal("machine-wide configuration or key exists or cannot be inspected")},
      {"machine-wide data",
       {},
       [](const apptest::StartupHome& h, const UserInstallPlan&) {
         apptest::WriteTestFile(h.Machine("data/backup.dump"), "x");
       },
       UserInstallFreshRefusal("existing data is present")},
      {"a data directory that is a symbolic link",
       {},
       [](const apptest::StartupHome& h, const UserInstallPlan& p) {
         // The link needs an existing parent, and its target is a real, empty directory. The
         // refusal therefore comes from the link itself and not from anything found behind it.
         std::filesystem::create_directories(std::filesystem::path(p.data_dir).parent_path());
         std::filesystem::create_directories(h.Machine("elsewhere"));
         std::filesystem::create_directory_symlink(h.Machine("elsewhere"), p.data_dir);
       },
       UserInstallFreshRefusal("data directory cannot be safely inspected")},
      {"a key vault holding a file",
       {},
       [](const apptest::StartupHome&, const UserInstallPlan& p) {
         // The check on the data directory doesn't look inside the vault, so this file is found at
         // a later step and gets a different message. Both directories are set to 0700, the mode
         // an installation gives them, which leaves the stray file as the irregularity under test.
         apptest::WriteTestFile(p.key_vault_dir + "/old.key", "x");
         ::chmod(p.data_dir.c_str(), 0700);
         ::chmod(p.key_vault_dir.c_str(), 0700);
       },
       UserInstallFreshRefusal("protected storage contains unverifiable installation files")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::StartupHome h;
    auto env = c.env;
    // The log path depends on the home, which is created anew in this loop, so the table can only
    // mark the setting and the real path is filled in here.
    if (env.contains("KALVENTO_LOG_DIR")) {
      env["KALVENTO_LOG_DIR"] = h.home() + "/.local/share/kalvento-server/logs";
    }
    const UserInstallPlan plan = h.Plan("server", env);
    c.arrange(h, plan);
    // The vault case may make private directories before its refusal; every
    // other refusal comes before anything is written.
    const auto before = h.Snapshot();
    auto out = InstallUserConfig(h.Opener(), plan);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Message(), c.error);
    // The message carries a detail, so callers recognise the refusal with errs::Is and not by
    // equality with kErrFreshSetupRefused.
    EXPECT_TRUE(errs::Is(out.error(), kErrFreshSetupRefused));
    // These two checks also cover the vault case: even where directories may have been made,
    // neither a manifest nor a key may be left behind.
    EXPECT_FALSE(std::filesystem::exists(plan.env_file));
    EXPECT_TRUE(h.KeychainItems().empty());
    if (c.error !=
        UserInstallFreshRefusal("protected storage contains unverifiable installation files")) {
      EXPECT_EQ(h.Snapshot(), before);
    }
  }
}

TEST(StartupUserInstallTest, AnEditedManifestIsNeverOverwritten) {
  apptest::StartupHome h;
  const UserInstallPlan plan = h.Plan();
  ASSERT_TRUE(InstallUserConfig(h.Opener(), plan));
  std::string edited = apptest::Slurp(plan.env_file);
  // Swaps one byte, "production" to "Production", and keeps the length, so a comparison by size
  // alone would miss the edit.
  edited[edited.find("production")] = 'P';
  apptest::WriteTestFile(plan.env_file, edited);
  const auto before = h.Snapshot();
  auto out = InstallUserConfig(h.Opener(), plan);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Message(),
            UserInstallFreshRefusal("user configuration differs; it was not overwritten"));
  EXPECT_EQ(h.Snapshot(), before);

  // A manifest that other accounts may read cannot be verified at all.
  ::chmod(plan.env_file.c_str(), 0644);
  // The content still differs from the plan, yet the message is now about verification. The
  // permission check thus comes before the comparison of bytes. The text in the parentheses is
  // left open by matching the start only.
  auto loose = InstallUserConfig(h.Opener(), plan);
  ASSERT_FALSE(loose);
  EXPECT_TRUE(loose.error().Message().starts_with(
      UserInstallFreshRefusal("user configuration cannot be verified (")))
      << loose.error().Message();
}

TEST(StartupUserInstallTest, InstalledUserWhoseKeyIsGoneIsNotGivenANewOne) {
  apptest::StartupHome h;
  const UserInstallPlan plan = h.Plan();
  ASSERT_TRUE(InstallUserConfig(h.Opener(), plan));
  // Deletes the stored key items from the "keychain" directory beside the home and leaves the
  // manifest and directories in place, so the next run still sees an existing installation.
  for (const std::string& item : h.KeychainItems()) {
    std::filesystem::remove(std::filesystem::path(h.home()).parent_path() / "keychain" / item);
  }
  auto out = InstallUserConfig(h.Opener(), plan);
  ASSERT_FALSE(out);
  // The missing key is reported as such. Creating a new one would hide the loss, while data
  // encrypted under the old key would stay unreadable.
  EXPECT_EQ(out.error(), keyvault::kErrKeyMissing);
  EXPECT_TRUE(h.KeychainItems().empty());
}

TEST(StartupUserInstallTest, LostManifestBesideExistingStateIsRefused) {
  apptest::StartupHome h;
  const UserInstallPlan plan = h.Plan();
  EXPECT_TRUE(GuardAbsentPersonalInstallation(plan.env_file, plan.key_vault_dir));
  // This also creates the data directory above the vault. It stays after the removal below and has
  // no part in the check, which looks at the vault and "runtime" directories.
  std::filesystem::create_directories(plan.key_vault_dir);
  EXPECT_EQ(GuardAbsentPersonalInstallation(plan.env_file, plan.key_vault_dir).error(),
            kErrPersonalInstallation);
  // The vault has to go before "runtime" is made; otherwise the second refusal would prove nothing
  // about "runtime".
  std::filesystem::remove(plan.key_vault_dir);
  std::filesystem::create_directories(std::filesystem::path(plan.env_file).parent_path() /
                                      "runtime");
  EXPECT_EQ(GuardAbsentPersonalInstallation(plan.env_file, plan.key_vault_dir).error(),
            kErrPersonalInstallation);
}

TEST(StartupUserInstallTest, InstalledPathsComeFromTheManifestAlone) {
  apptest::StartupHome h;
  const UserInstallPlan plan = h.Plan();
  ASSERT_TRUE(InstallUserConfig(h.Opener(), plan));
  auto settings =
      LoadInstalledSettingsFor("linux",
                               h.Environment({{"KALVENTO_DATA_DIR", "/srv/elsewhere"},
                                              {"KALVENTO_BOOTSTRAP_DIR", "/srv/runtime"},
                                              {"KALVENTO_RUNTIME_PROFILE", "/srv/profile"},
                                              {"KALVENTO_LOG_LEVEL", "debug"},
                                              {"KALVENTO_ENV", "development"}}),
                               h.home(), "server");
  ASSERT_TRUE(settings) << settings.error().Message();
  EXPECT_TRUE(settings->personal);
  EXPECT_EQ(config::Get(settings->lookup, "KALVENTO_DATA_DIR"), plan.data_dir);
  EXPECT_EQ(config::Get(settings->lookup, "KALVENTO_BOOTSTRAP_DIR"),
            h.home() + "/.config/kalvento-server/runtime");
  // The manifest doesn't hold this setting, and the environment's "/srv/profile" is not used in
  // its place: for settings tied to the installation, absent from the manifest means absent.
  EXPECT_EQ(config::Get(settings->lookup, "KALVENTO_RUNTIME_PROFILE"), std::nullopt);
  EXPECT_EQ(config::Get(settings->lookup, "KALVENTO_LOG_LEVEL"), "debug");
  // The manifest says "production", but this setting isn't tied to the installation's paths or key
  // provider, so the environment's "development" wins.
  EXPECT_EQ(config::Get(settings->lookup, "KALVENTO_ENV"), "development");
  EXPECT_EQ(config::Get(settings->lookup, "KALVENTO_KEY_PROVIDER"), "os");

  // Only the server was installed in this home. The desktop manifest has a path of its own, so it
  // is missing and the load is refused without falling back to the server's.
  EXPECT_EQ(LoadInstalledSettingsFor("linux", h.Environment(), h.home(), "desktop").error(),
            kErrPersonalInstallation);
  EXPECT_EQ(LoadInstalledSettingsFor("linux", h.Environment(), "", "server").error(),
            kErrPersonalInstallation);
}

TEST(StartupUserInstallTest, ManifestsThatBreakTheRulesStopEveryStart) {
  apptest::StartupHome h;
  const UserInstallPlan plan = h.Plan();
  ASSERT_TRUE(InstallUserConfig(h.Opener(), plan));
  const std::string good = apptest::Slurp(plan.env_file);
  // Works on a copy of the good manifest and changes the first match. The text searched for must
  // occur in it, since std::string::replace throws when given npos as the position.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string log_line = "KALVENTO_LOG_DIR='" + plan.log_dir + "'";
  struct Case {
    const char* name;
    std::string manifest;
  };
  // Each entry breaks one rule in an otherwise good manifest. Appended settings start on a new
  // line because the manifest ends with a line feed. "/runtime/'" names the same directory as
  // "/runtime'" and is still refused, so an equivalent spelling of the path is not enough.
  const Case cases[] = {
      {"relative log directory", replaced(log_line, "KALVENTO_LOG_DIR='logs'")},
      {"root as log directory", replaced(log_line, "KALVENTO_LOG_DIR='/'")},
      {"a master key", good + "KALVENTO_MASTER_KEY='" + std::string(64, 'a') + "'\n"},
      {"a database", good + "KALVENTO_DB_DSN='postgres://u@h/db'\n"},
      {"another key provider", replaced("KALVENTO_KEY_PROVIDER='os'", "KALVENTO_KEY_PROVIDER=''")},
      {"another deployment",
       replaced("KALVENTO_DEPLOYMENT='server'", "KALVENTO_DEPLOYMENT='desktop'")},
      {"another key vault", replaced("/vault'", "/vault2'")},
      {"another bootstrap directory", replaced("/runtime'", "/runtime/'")},
      {"no data directory", replaced("KALVENTO_DATA_DIR='" + plan.data_dir + "'\n", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::WriteTestFile(plan.env_file, c.manifest);
    auto settings = LoadInstalledSettingsFor("linux", h.Environment(), h.home(), "server");
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error(), kErrPersonalInstallation);
  }
  // With the good bytes written back by the same helper, loading works again, which shows that the
  // refusals came from the contents and not from rewriting the file. The development instance
  // check below relies on this good manifest too.
  apptest::WriteTestFile(plan.env_file, good);
  EXPECT_TRUE(LoadInstalledSettingsFor("linux", h.Environment(), h.home(), "server"));
  // The isolated development instance never uses a production manifest.
  EXPECT_FALSE(LoadUserSettingsFrom({.deployment = "server",
                                     .platform = "linux",
                                     .home = h.home(),
                                     .environment = h.Environment({{"KALVENTO_DEV_INSTANCE", "1"}}),
                                     .manifest_path = plan.env_file,
                                     .key_vault_dir = plan.key_vault_dir}));
}

}  // namespace
}  // namespace kalvento::app::startup
