/*
 * Checks the path planning against fixed tables of platform, variables and expected text; since
 * the platform is an argument, Windows and macOS paths are tested on whatever system runs the
 * tests. A loop turns a row's variables into a lookup with MapLookup, calls the planner and
 * compares the result. Rows of the two install-plan tests expect either a plan or an error
 * message, and the loop branches on the message. SCOPED_TRACE puts the row's label into a failure
 * report, because all rows of a table fail at the same source lines.
 */
#include "internal/kernel/config/paths.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/kernel/config/config_test_support.h"

namespace kalvento::config {
namespace {

using testing::Vars;

TEST(PathsTest, Joining) {
  EXPECT_EQ(JoinFor("linux", {"/home/a/", "/.kalvento/", "data"}), "/home/a/.kalvento/data");
  EXPECT_EQ(JoinFor("windows", {"C:\\ProgramData", "Kalvento"}), "C:\\ProgramData\\Kalvento");
  // The empty part leaves no double separator, and only the first part decides about the root:
  // "rel/" has no leading slash, so the one in "/x" is lost.
  EXPECT_EQ(JoinFor("linux", {"rel/", "", "/x"}), "rel/x");
  // "/" is trimmed down to nothing and dropped, yet the result still has to remember that the
  // first part was rooted.
  EXPECT_EQ(JoinFor("linux", {"/", "x"}), "/x");
  // The plain join trims the two leading backslashes of a share, which turns it into a relative
  // path; the next check shows the variant that keeps them.
  EXPECT_EQ(JoinFor("windows", {"\\\\srv\\share", "x"}), "srv\\share\\x");
  EXPECT_EQ(JoinInstallPath("windows", {"\\\\srv\\share", "x"}), "\\\\srv\\share\\x");
  // Forward slashes count as separators on Windows too. The "//" prefix comes back as two
  // backslashes and the trailing "/" is trimmed, but the slash inside "srv/share" is left as
  // written.
  EXPECT_EQ(JoinInstallPath("windows", {"//srv/share/", "x"}), "\\\\srv/share\\x");
}

TEST(PathsTest, AbsolutePaths) {
  struct Case {
    std::string platform;
    std::string path;
    bool absolute;
  };
  // The NUL row passes the length 4, because a std::string made from the bare literal would stop
  // at the NUL and hold "/a", which is absolute. On Windows "C:x" is relative to the drive's
  // current directory and "/x" names no drive, so both are refused. A share needs a server and a
  // share name, so "\\\\server\\" is not enough, and the "\\\\?\\" and "\\\\.\\" device prefixes
  // are refused as well.
  const Case cases[] = {
      {"linux", "/var/lib", true},
      {"linux", "var/lib", false},
      {"linux", "", false},
      {"linux", std::string("/a\0b", 4), false},
      {"darwin", "/Users/a", true},
      {"windows", "C:\\x", true},
      {"windows", "c:/x", true},
      {"windows", "C:x", false},
      {"windows", "\\\\server\\share\\x", true},
      {"windows", "//server/share", true},
      {"windows", "\\\\?\\C:\\x", false},
      {"windows", "\\\\.\\pipe\\x", false},
      {"windows", "\\\\server", false},
      {"windows", "\\\\server\\", false},
      {"windows", "/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform + " " + c.path);
    EXPECT_EQ(AbsoluteInstallPath(c.platform, c.path), c.absolute);
  }
}

TEST(PathsTest, DefaultDirectories) {
  struct Case {
    std::string platform;
    Vars vars;
    std::string data, config, log, demo;
  };
  // On Linux the data directory stays at /var/lib whatever XDG_DATA_HOME says; that variable moves
  // only the demo directory here. " /cfg " shows the trimming, "/dt/" the dropped trailing slash,
  // and the blank XDG_CONFIG_HOME the return to the home directory. On Windows data and logs
  // follow ProgramData while config and demo follow LOCALAPPDATA. The unknown word "plan9" gets a
  // .kalvento layout under the home, whereas the install plans below refuse it.
  const Case cases[] = {
      {"linux",
       {},
       "/var/lib/kalvento",
       "/home/a/.config/kalvento",
       "/home/a/.local/state/kalvento",
       "/home/a/.local/share/kalvento-demo"},
      {"linux",
       {{"XDG_CONFIG_HOME", " /cfg "}, {"XDG_STATE_HOME", "/st"}, {"XDG_DATA_HOME", "/dt/"}},
       "/var/lib/kalvento",
       "/cfg/kalvento",
       "/st/kalvento",
       "/dt/kalvento-demo"},
      {"linux",
       {{"XDG_CONFIG_HOME", " "}},
       "/var/lib/kalvento",
       "/home/a/.config/kalvento",
       "/home/a/.local/state/kalvento",
       "/home/a/.local/share/kalvento-demo"},
      {"darwin",
       {},
       "/Library/Application Support/Kalvento",
       "/home/a/Library/Application Support/Kalvento",
       "/home/a/Library/Logs/Kalvento",
       "/home/a/Library/Application Support/Kalvento (Demo)"},
      {"windows",
       {{"ProgramData", "D:\\PD"}, {"LOCALAPPDATA", "E:\\L"}},
       "D:\\PD\\Kalvento",
       "E:\\L\\Kalvento",
       "D:\\PD\\Kalvento\\logs",
       "E:\\L\\Kalvento (Demo)"},
      {"plan9",
       {},
       "/home/a/.kalvento/data",
       "/home/a/.kalvento",
       "/home/a/.kalvento/logs",
       "/home/a/.kalvento/demo-data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform);
    const Lookup lookup = MapLookup(c.vars);
    EXPECT_EQ(DefaultDataDir(c.platform, lookup, "/home/a"), c.data);
    EXPECT_EQ(DefaultConfigDir(c.platform, lookup, "/home/a"), c.config);
    EXPECT_EQ(DefaultLogDir(c.platform, lookup, "/home/a"), c.log);
    EXPECT_EQ(DefaultDemoDataDir(c.platform, lookup, "/home/a"), c.demo);
  }
  // With no LOCALAPPDATA to read, the Windows config directory is built from the home as
  // AppData\Local.
  EXPECT_EQ(DefaultConfigDir("windows", Lookup(), "C:\\Users\\a"),
            "C:\\Users\\a\\AppData\\Local\\Kalvento");
  // Logs are machine-wide on Windows: without ProgramData they fall back to C:\ProgramData, and
  // the given home plays no part.
  EXPECT_EQ(DefaultLogDir("windows", Lookup(), "C:\\Users\\a"), "C:\\ProgramData\\Kalvento\\logs");
  // A home that could not be found still gives (relative) defaults.
  EXPECT_EQ(DefaultConfigDir("linux", Lookup(), "."), "./.config/kalvento");
}

TEST(PathsTest, UserInstallPaths) {
  struct Case {
    std::string name;
    std::string platform;
    Vars vars;
    std::string home;
    Deployment role;
    // Error rows leave this as {}; the loop moves on before it would be compared.
    UserInstallPlan want;
    std::string error = "";
  };
  // The smallest set of variables that the darwin desktop row accepts as a development instance;
  // the refusal rows change one thing at a time from here.
  const Vars dev = {{"KALVENTO_DEV_INSTANCE", "1"}, {"KALVENTO_ENV", "development"}};
  // Takes the map by value, so dev itself stays unchanged and calls can be nested to set several
  // variables. Assigning through the key replaces an existing entry or adds a new one.
  auto with = [](Vars vars, std::string key, std::string value) {
    vars[key] = value;
    return vars;
  };
  // One message covers the wrong platform, the wrong role, the wrong environment and a value such
  // as "true" in place of "1".
  const std::string dev_refused =
      "config: KALVENTO_DEV_INSTANCE=1 requires a macOS development desktop";
  // In "data moved, vault stays" the data directory becomes /srv/data, but the vault remains under
  // the default /home/a/.local/share/kalvento. With home ".", the fallback for the config root is
  // relative, so the error names XDG_CONFIG_HOME although that variable is not set. A share is
  // absolute for AbsoluteInstallPath and is still refused as a user root, with its own message.
  // When KALVENTO_LOG_DIR and KALVENTO_MASTER_KEY both conflict, the log directory is the one
  // reported.
  const Case cases[] = {
      {"linux server",
       "linux",
       {},
       "/home/a",
       kServer,
       {"/home/a/.config/kalvento-server/kalvento.env", "/home/a/.local/share/kalvento-server",
        "/home/a/.local/state/kalvento-server", "/home/a/.local/share/kalvento-server/vault"}},
      {"linux desktop with XDG",
       "linux",
       {{"XDG_CONFIG_HOME", "/c"}, {"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}},
       "/home/a",
       kDesktop,
       {"/c/kalvento/kalvento.env", "/d/kalvento", "/s/kalvento", "/d/kalvento/vault"}},
      {"data moved, vault stays",
       "linux",
       {{"KALVENTO_DATA_DIR", " /srv/data "}, {"KALVENTO_CONFIG_DIR", "/etc/k"}},
       "/home/a",
       kDesktop,
       {"/etc/k/kalvento.env", "/srv/data", "/home/a/.local/state/kalvento",
        "/home/a/.local/share/kalvento/vault"}},
      {"relative data dir",
       "linux",
       {{"KALVENTO_DATA_DIR", "data"}},
       "/home/a",
       kDesktop,
       {},
       "config: KALVENTO_DATA_DIR must resolve to an absolute path"},
      {"blank config dir",
       "linux",
       {{"KALVENTO_CONFIG_DIR", " "}},
       "/home/a",
       kDesktop,
       {},
       "config: KALVENTO_CONFIG_DIR must resolve to an absolute path"},
      {"blank XDG value",
       "linux",
       {{"XDG_DATA_HOME", ""}},
       "/home/a",
       kDesktop,
       {},
       "config: XDG_DATA_HOME must resolve to an absolute path"},
      {"home not found",
       "linux",
       {},
       ".",
       kDesktop,
       {},
       "config: XDG_CONFIG_HOME must resolve to an absolute path"},
      {"darwin desktop",
       "darwin",
       {},
       "/Users/a",
       kDesktop,
       {"/Users/a/Library/Application Support/Kalvento/kalvento.env",
        "/Users/a/Library/Application Support/Kalvento", "/Users/a/Library/Logs/Kalvento",
        "/Users/a/Library/Application Support/Kalvento/vault"}},
      {"darwin server without home",
       "darwin",
       {},
       ".",
       kServer,
       {},
       "config: user home must resolve to an absolute path"},
      {"windows server",
       "windows",
       {{"LOCALAPPDATA", "D:\\L"}},
       "C:\\Users\\a",
       kServer,
       {"D:\\L\\Kalvento Server\\kalvento.env", "D:\\L\\Kalvento Server",
        "D:\\L\\Kalvento Server\\logs", "D:\\L\\Kalvento Server\\vault"}},
      {"windows share",
       "windows",
       {{"LOCALAPPDATA", "\\\\server\\share\\x"}},
       "C:\\Users\\a",
       kServer,
       {},
       "config: the Windows user installation root must not be a UNC share"},
      {"windows verbatim path",
       "windows",
       {{"LOCALAPPDATA", "\\\\?\\C:\\x"}},
       "C:\\Users\\a",
       kServer,
       {},
       "config: LOCALAPPDATA must resolve to an absolute path"},
      {"unknown role",
       "linux",
       {},
       "/home/a",
       Deployment(2),
       {},
       "config: unknown installation role"},
      {"unknown platform",
       "plan9",
       {},
       "/home/a",
       kServer,
       {},
       "config: unsupported installation platform \"plan9\""},
      {"development instance",
       "darwin",
       dev,
       "/Users/a",
       kDesktop,
       {"/Users/a/Library/Application Support/Kalvento (Test)/kalvento.env",
        "/Users/a/Library/Application Support/Kalvento (Test)",
        "/Users/a/Library/Logs/Kalvento (Test)",
        "/Users/a/Library/Application Support/Kalvento (Test)/vault"}},
      {"development instance on linux", "linux", dev, "/home/a", kDesktop, {}, dev_refused},
      {"development instance in production",
       "darwin",
       with(dev, "KALVENTO_ENV", "production"),
       "/Users/a",
       kDesktop,
       {},
       dev_refused},
      {"development instance with true",
       "darwin",
       with(dev, "KALVENTO_DEV_INSTANCE", "true"),
       "/Users/a",
       kDesktop,
       {},
       dev_refused},
      {"development instance blank",
       "linux",
       with(dev, "KALVENTO_DEV_INSTANCE", ""),
       "/home/a",
       kDesktop,
       {},
       dev_refused},
      {"development server", "darwin", dev, "/Users/a", kServer, {}, dev_refused},
      {"development instance with a DSN",
       "darwin",
       with(dev, "KALVENTO_DB_DSN", ""),
       "/Users/a",
       kDesktop,
       {},
       "config: KALVENTO_DB_DSN conflicts with the isolated development installation"},
      {"development conflicts in order",
       "darwin",
       with(with(dev, "KALVENTO_MASTER_KEY", "x"), "KALVENTO_LOG_DIR", "/l"),
       "/Users/a",
       kDesktop,
       {},
       "config: KALVENTO_LOG_DIR conflicts with the isolated development installation"},
      {"development without home",
       "darwin",
       dev,
       "Users/a",
       kDesktop,
       {},
       "config: user home must resolve to an absolute path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = UserInstallPaths(c.platform, MapLookup(c.vars), c.home, c.role);
    if (!c.error.empty()) {
      // An ASSERT leaves the whole test, so error() is not reached on a result that holds a plan;
      // the rows after a failing one do not run then.
      ASSERT_FALSE(plan.has_value());
      EXPECT_EQ(plan.error().Message(), c.error);
      continue;
    }
    // The streamed message is evaluated only when the assertion fails, so a successful plan is
    // never asked for its error.
    ASSERT_TRUE(plan.has_value()) << plan.error().Message();
    // Comparing field by field makes a failure name the path that differs.
    EXPECT_EQ(plan->env_file, c.want.env_file);
    EXPECT_EQ(plan->data_dir, c.want.data_dir);
    EXPECT_EQ(plan->log_dir, c.want.log_dir);
    EXPECT_EQ(plan->key_vault_dir, c.want.key_vault_dir);
  }
}

TEST(PathsTest, MachineInstallPaths) {
  struct Case {
    std::string name;
    std::string platform;
    Vars vars;
    MachineInstallPlan want;
    std::string error = "";
  };
  // The master key sits beside the env file unless KALVENTO_MASTER_KEY_FILE moves it, and moving
  // it leaves the other two paths alone. Linux separates /etc from /var/lib, while darwin and
  // Windows keep all three in one directory.
  const Case cases[] = {
      {"linux",
       "linux",
       {},
       {"/etc/kalvento/kalvento.env", "/var/lib/kalvento", "/etc/kalvento/master.key"}},
      {"linux key moved",
       "linux",
       {{"KALVENTO_MASTER_KEY_FILE", "/secure/k"}},
       {"/etc/kalvento/kalvento.env", "/var/lib/kalvento", "/secure/k"}},
      {"darwin",
       "darwin",
       {},
       {"/Library/Application Support/Kalvento/kalvento.env",
        "/Library/Application Support/Kalvento",
        "/Library/Application Support/Kalvento/master.key"}},
      {"windows",
       "windows",
       {{"ProgramData", "D:\\PD"}},
       {"D:\\PD\\Kalvento\\kalvento.env", "D:\\PD\\Kalvento", "D:\\PD\\Kalvento\\master.key"}},
      {"relative data",
       "linux",
       {{"KALVENTO_DATA_DIR", "x"}},
       {},
       "config: KALVENTO_DATA_DIR must resolve to an absolute path"},
      {"relative key",
       "linux",
       {{"KALVENTO_MASTER_KEY_FILE", "k"}},
       {},
       "config: KALVENTO_MASTER_KEY_FILE must resolve to an absolute path"},
      {"unsupported", "freebsd", {}, {}, "config: unsupported installation platform \"freebsd\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = MachineInstallPaths(c.platform, MapLookup(c.vars));
    if (!c.error.empty()) {
      ASSERT_FALSE(plan.has_value());
      EXPECT_EQ(plan.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(plan.has_value()) << plan.error().Message();
    // Uses the plan's defaulted operator==, so a field added to the struct is compared here
    // without a change to the test.
    EXPECT_EQ(*plan, c.want);
  }
  // An absent lookup reads as an empty one.
  EXPECT_EQ(MachineInstallPaths("linux", Lookup())->data_dir, "/var/lib/kalvento");
}

}  // namespace
}  // namespace kalvento::config
