/*
 * Exercises the configuration load from outside, through maps of variables in place of the real
 * environment. The first tests follow the master key through its sources: the key variable, a key
 * file with various modes and contents, and a key handed over by a key store. The later ones cover
 * the rules that tie the listen address, the non-loopback switch and the device token together.
 * Most failures are compared with the full message text, so rewording a message in the loader
 * means changing it here too. Key files live in a temporary directory that each test creates for
 * itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "internal/kernel/config/config.h"
#include "internal/kernel/config/config_test_support.h"
#include "internal/kernel/config/steps.h"

namespace kalvento::config {
namespace {

using testing::Desktop;
using testing::LoadFailure;
using testing::OnlyProblem;
using testing::Vars;

// 64 digits with upper-case letters in the first half and lower-case ones in the second, so one
// key covers both spellings.
constexpr std::string_view kMixedCaseHexKey =
    "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
// Shared tail of the decoding errors; its numbers follow kHexChars, kBase64Chars and kKeyBytes in
// the loader.
constexpr std::string_view kExpected =
    "; expected 64 hex characters or 44 base64 characters (32 bytes)";

// Owns a fresh directory and deletes it with everything in it on destruction, so paths obtained
// from it are good only while the object lives.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kv-config-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, which is why it gets the writable buffer
    // of a local string.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  // Writes a file with exactly the given mode.
  std::string File(const std::string& name, const std::string& content, mode_t mode) const {
    const std::string path = path_ + "/" + name;
    // The unnamed stream is destroyed at the end of this statement, so the content is flushed and
    // the file closed before the mode changes. The mode has to be set afterwards because the one
    // given at creation is filtered by the umask, and because a read-only mode such as 0400 could
    // block the write.
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
    return path;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Each text goes through the whole load, so a rejected key must also be the only problem reported,
// under the name of the key variable.
TEST(MasterKeyTest, Decoding) {
  struct Case {
    std::string name;
    std::string text;
    std::string problem;  // "" when accepted
  };
  // The two wrong-size base64 rows are both 44 characters long, so they pass the length test and
  // fail on the decoded size. 42 letters and "==" make ten full groups (30 bytes) plus one byte,
  // hence 31; 44 letters make eleven full groups, hence 33. The "not base64" and "not hex" rows
  // also keep the right length, so that the decoder itself reports the bad first character.
  const Case cases[] = {
      {"hex either case", std::string(kMixedCaseHexKey), ""},
      {"base64", "AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=", ""},
      {"base64 of 31 bytes",
       std::string(42, 'A') + "==", "decodes to 31 bytes" + std::string(kExpected)},
      {"base64 of 33 bytes", std::string(44, 'A'), "decodes to 33 bytes" + std::string(kExpected)},
      {"43 characters", std::string(43, 'A'), "is 43 characters long" + std::string(kExpected)},
      {"not base64", "*" + std::string(43, 'A'),
       "looks like base64 but is not: encoding: illegal base64 data at input byte 0" +
           std::string(kExpected)},
      {"not hex", "g" + std::string(63, '0'),
       "looks like hex but is not: encoding: illegal hex data at input byte 0" +
           std::string(kExpected)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The added space and newline check that white space around the value is trimmed; left in
    // place, they would change the length that selects the decoder.
    const Vars vars = Desktop({{"KALVENTO_MASTER_KEY", " " + c.text + "\n"}});
    if (c.problem.empty()) {
      auto loaded = Load(MapLookup(vars));
      ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
      EXPECT_EQ(loaded->master_key.size(), 32u);
      EXPECT_FALSE(loaded->master_key_ephemeral);
    } else {
      EXPECT_EQ(OnlyProblem(vars), "KALVENTO_MASTER_KEY: " + c.problem);
    }
  }
  // Looks at the decoded content, not only its size: the last of the 32 bytes must have arrived.
  auto base64 = DecodeMasterKey("AAUIAtANDqtOTPzRFC1OWrPPAwXKESOQNOeeKrhjHt1=");
  ASSERT_TRUE(base64.has_value());
  EXPECT_EQ(static_cast<unsigned char>(base64->view()[31]), 31);
}

// The file content is a good key in every row, so the mode alone decides the outcome. Read access
// for the group is accepted but recorded, write access for the group is refused, and one bit for
// others is enough to refuse, even the execute bit alone (0601).
TEST(MasterKeyTest, KeyFilePermissions) {
  TempDir dir;
  const std::string hex = std::string(kMixedCaseHexKey) + "\n";
  struct Case {
    std::string name;
    mode_t mode;
    std::string problem;  // "" when accepted
    bool group_readable = false;
  };
  const Case cases[] = {
      {"owner only", 0600, ""},
      {"group may read", 0640, "", true},
      {"owner read only", 0400, ""},
      {"group may write", 0660,
       "can be overwritten by other accounts (mode 0660); a replaced key makes every sealed "
       "record unreadable for good. Run: chmod g-w "},
      {"others may read", 0604,
       "is readable by every account on this machine (mode 0604); the database's encryption is "
       "worth nothing to anybody who can read the key. Run: chmod o-rwx "},
      {"others may execute", 0601,
       "is readable by every account on this machine (mode 0601); the database's encryption is "
       "worth nothing to anybody who can read the key. Run: chmod o-rwx "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name, hex, c.mode);
    // The spaces around the path must be trimmed, since the path expected below has none.
    const Vars vars = Desktop({{"KALVENTO_MASTER_KEY_FILE", " " + path + " "}});
    if (!c.problem.empty()) {
      // Both permission messages end in a chmod command, so the path comes last in the expected
      // text.
      EXPECT_EQ(OnlyProblem(vars), "KALVENTO_MASTER_KEY_FILE: " + c.problem + path);
      continue;
    }
    auto loaded = Load(MapLookup(vars));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
    EXPECT_EQ(loaded->MasterKeyFile(), path);
    EXPECT_EQ(loaded->MasterKeyReadableByGroup(), c.group_readable);
    EXPECT_FALSE(loaded->master_key_ephemeral);
    EXPECT_EQ(loaded->master_key.size(), 32u);
  }
}

// Walks through the key sources in turn, from unusable files to the order of precedence. The files
// it makes have mode 0600 except the one named "open", so the permission check does not hide the
// content errors.
TEST(MasterKeyTest, KeyFileContentAndSources) {
  TempDir dir;
  const std::string blank = dir.File("blank", " \n\t\n", 0600);
  const std::string bad = dir.File("bad", "0123", 0600);

  // A private file with only white space: a development key, path kept.
  auto dev = Load(MapLookup(Desktop({{"KALVENTO_MASTER_KEY_FILE", blank}})));
  ASSERT_TRUE(dev.has_value()) << dev.error().Message();
  EXPECT_TRUE(dev->master_key_ephemeral);
  EXPECT_EQ(dev->MasterKeyFile(), blank);
  EXPECT_EQ(
      OnlyProblem(Desktop({{"KALVENTO_ENV", "production"}, {"KALVENTO_MASTER_KEY_FILE", blank}})),
      "KALVENTO_MASTER_KEY: required in production: without it every restart would "
      "generate a new key and orphan all stored data");

  // A bad key from a file is reported under the key variable.
  EXPECT_EQ(OnlyProblem(Desktop({{"KALVENTO_MASTER_KEY_FILE", bad}})),
            "KALVENTO_MASTER_KEY: is 4 characters long" + std::string(kExpected));

  // A missing file cannot be read.
  const std::string missing = dir.path() + "/missing";
  // The message comes from the stat in the permission check, which runs before the file is read.
  EXPECT_EQ(
      OnlyProblem(Desktop({{"KALVENTO_MASTER_KEY_FILE", missing}})),
      "KALVENTO_MASTER_KEY_FILE: cannot be read: stat " + missing + ": No such file or directory");

  // A private directory passes the check but cannot be read; its path stays.
  const std::string subdir = dir.path() + "/dir";
  std::filesystem::create_directory(subdir);
  ::chmod(subdir.c_str(), 0700);
  EXPECT_EQ(OnlyProblem(Desktop({{"KALVENTO_MASTER_KEY_FILE", subdir}})),
            "KALVENTO_MASTER_KEY_FILE: cannot be read: " + subdir + " is not a regular file");

  // A private FIFO is refused at once instead of waiting for a writer.
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::chmod(fifo.c_str(), 0600);
  EXPECT_EQ(OnlyProblem(Desktop({{"KALVENTO_MASTER_KEY_FILE", fifo}})),
            "KALVENTO_MASTER_KEY_FILE: cannot be read: " + fifo + " is not a regular file");

  // A file far longer than any key is not read to its end.
  const std::string huge = dir.File("huge", std::string(4097, ' '), 0600);
  // 4097 bytes is one more than the cap. The content is all spaces, so without the size check it
  // would trim to nothing and yield a development key.
  EXPECT_EQ(OnlyProblem(Desktop({{"KALVENTO_MASTER_KEY_FILE", huge}})),
            "KALVENTO_MASTER_KEY_FILE: cannot be read: " + huge + " is larger than 4096 bytes");
  // 64 key characters and 4032 newlines make exactly 4096 bytes, the largest size accepted;
  // trimming leaves the 64 digits.
  const std::string padded = dir.File(
      "padded", std::string(kMixedCaseHexKey) + std::string(4096 - kMixedCaseHexKey.size(), '\n'),
      0600);
  auto at_cap = Load(MapLookup(Desktop({{"KALVENTO_MASTER_KEY_FILE", padded}})));
  ASSERT_TRUE(at_cap.has_value()) << at_cap.error().Message();
  EXPECT_FALSE(at_cap->master_key_ephemeral);

  // The key variable wins; the file is neither checked nor read.
  const std::string open = dir.File("open", "junk", 0666);
  auto both = Load(MapLookup(Desktop({{"KALVENTO_MASTER_KEY", std::string(kMixedCaseHexKey)},
                                      {"KALVENTO_MASTER_KEY_FILE", open}})));
  ASSERT_TRUE(both.has_value()) << both.error().Message();
  // The path is recorded only on the branch that uses the file, so it stays empty when the key
  // variable is set.
  EXPECT_EQ(both->MasterKeyFile(), "");

  // The key store's key replaces both variables, which are not read.
  const std::string protected_key(32, '\x5a');
  // Either variable would fail the load if it were read: "bad" has the wrong length and the other
  // file is open to everyone.
  auto from_store = LoadWithProtectedKey(
      MapLookup(Desktop({{"KALVENTO_MASTER_KEY", "bad"}, {"KALVENTO_MASTER_KEY_FILE", open}})),
      protected_key);
  ASSERT_TRUE(from_store.has_value()) << from_store.error().Message();
  EXPECT_EQ(from_store->master_key.view(), protected_key);
  EXPECT_FALSE(from_store->master_key_ephemeral);
  EXPECT_EQ(OnlyProblem(Desktop()), "");  // sanity: the base loads
  // One byte short of 32, so the stored key is refused, and the load does not fall back to a
  // development key.
  auto short_key = LoadWithProtectedKey(MapLookup(Desktop()), std::string(31, 'x'));
  ASSERT_FALSE(short_key.has_value());
  EXPECT_EQ(short_key.error().Message(),
            "configuration is invalid (1 problems):\n  - KALVENTO_KEY_PROVIDER: OS-protected "
            "encryption key is unavailable or invalid");
}

TEST(NetworkExposureTest, Rules) {
  struct Case {
    std::string name;
    Vars vars;
    std::string problems;  // the report lines after the heading, "" when it loads
    bool allow = false;
    std::string token = "";
  };
  const std::string t32(32, 'a');
  const std::string t4096(4096, '~');
  const std::string not_loopback =
      "KALVENTO_LISTEN_ADDRESS: \"%s\" is not loopback; set KALVENTO_ALLOW_NON_LOOPBACK=true if "
      "this pharmacy really must be reachable from the network, and KALVENTO_DEVICE_TOKEN with it";
  // The text before offset 26 ends with the opening quote, and the placeholder fills offsets 26
  // and 27, so the address goes between the two pieces. Changing the start of the message means
  // changing both offsets.
  auto bind = [&](std::string addr) {
    return not_loopback.substr(0, 26) + addr + not_loopback.substr(28);
  };
  auto token = [](std::string reason) {
    return "KALVENTO_DEVICE_TOKEN: " + reason +
           ", and a network bind needs one in front of the device routes";
  };
  // The token limits are tested on both sides: 32 and 4096 characters load, 31 and 4097 do not.
  // The first row expects allow to stay false although the switch is "true", because the address
  // is loopback. The ":9000" row breaks two rules at once and expects both reports, joined by the
  // list separator.
  const Case cases[] = {
      {"loopback with switch and no token",
       Desktop({{"KALVENTO_LISTEN_ADDRESS", "127.0.0.1:8088"},
                {"KALVENTO_ALLOW_NON_LOOPBACK", "true"}}),
       ""},
      {"loopback with a token",
       Desktop({{"KALVENTO_LISTEN_ADDRESS", "127.0.0.1:8088"}, {"KALVENTO_DEVICE_TOKEN", t32}}),
       "KALVENTO_DEVICE_TOKEN: a device token is configured but KALVENTO_LISTEN_ADDRESS is "
       "\"127.0.0.1:8088\", so the gate is never armed; remove the token or bind a network "
       "address"},
      {"mapped loopback", Desktop({{"KALVENTO_LISTEN_ADDRESS", "[::ffff:127.0.0.2]:1"}}), ""},
      {"ipv6 loopback", Desktop({{"KALVENTO_LISTEN_ADDRESS", "[::1]:1"}}), ""},
      {"all interfaces is a network bind", Desktop({{"KALVENTO_LISTEN_ADDRESS", ":9000"}}),
       bind(":9000") + "\n  - " + token("no token is set")},
      {"switch on, token missing",
       Desktop(
           {{"KALVENTO_LISTEN_ADDRESS", "10.0.0.5:8088"}, {"KALVENTO_ALLOW_NON_LOOPBACK", "1"}}),
       token("no token is set")},
      {"switch off, good token",
       Desktop({{"KALVENTO_LISTEN_ADDRESS", "10.0.0.5:8088"}, {"KALVENTO_DEVICE_TOKEN", t32}}),
       bind("10.0.0.5:8088")},
      {"32 bytes",
       Desktop({{"KALVENTO_LISTEN_ADDRESS", "0.0.0.0:8088"},
                {"KALVENTO_ALLOW_NON_LOOPBACK", "true"},
                {"KALVENTO_DEVICE_TOKEN", "\t" + t32 + " "}}),
       "", true, t32},
      {"4096 bytes",
       Desktop({{"KALVENTO_LISTEN_ADDRESS", "0.0.0.0:8088"},
                {"KALVENTO_ALLOW_NON_LOOPBACK", "true"},
                {"KALVENTO_DEVICE_TOKEN", t4096}}),
       "", true, t4096},
      {"31 bytes",
       Desktop({{"KALVENTO_LISTEN_ADDRESS", "0.0.0.0:8088"},
                {"KALVENTO_ALLOW_NON_LOOPBACK", "true"},
                {"KALVENTO_DEVICE_TOKEN", std::string(31, 'a')}}),
       token("the token is too short (fewer than 32 characters)")},
      {"4097 bytes",
       Desktop({{"KALVENTO_LISTEN_ADDRESS", "0.0.0.0:8088"},
                {"KALVENTO_ALLOW_NON_LOOPBACK", "true"},
                {"KALVENTO_DEVICE_TOKEN", t4096 + "~"}}),
       token("the token is too long (more than 4096 characters)")},
      {"inner space",
       Desktop({{"KALVENTO_LISTEN_ADDRESS", "0.0.0.0:8088"},
                {"KALVENTO_ALLOW_NON_LOOPBACK", "true"},
                {"KALVENTO_DEVICE_TOKEN", t32 + " x"}}),
       token("the token holds a character an HTTP header cannot carry")},
      {"non-ASCII",
       Desktop({{"KALVENTO_LISTEN_ADDRESS", "0.0.0.0:8088"},
                {"KALVENTO_ALLOW_NON_LOOPBACK", "true"},
                {"KALVENTO_DEVICE_TOKEN", t32 + "\xc3\xa4"}}),
       token("the token holds a character an HTTP header cannot carry")},
      {"bad switch word",
       Desktop(
           {{"KALVENTO_LISTEN_ADDRESS", "127.0.0.1:8088"}, {"KALVENTO_ALLOW_NON_LOOPBACK", "yes"}}),
       "KALVENTO_ALLOW_NON_LOOPBACK: not a switch: \"yes\" (want true or false)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = Load(MapLookup(c.vars));
    if (!c.problems.empty()) {
      ASSERT_FALSE(loaded.has_value());
      const std::string report = loaded.error().Message();
      // The separator is five characters long, so skipping it drops the heading and leaves the
      // first problem and any that follow.
      EXPECT_EQ(report.substr(report.find("\n  - ") + 5), c.problems);
      continue;
    }
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
    EXPECT_EQ(loaded->allow_non_loopback, c.allow);
    EXPECT_EQ(loaded->device_token.view(), c.token);
  }
}

TEST(NetworkExposureTest, LoopbackAddresses) {
  struct Case {
    std::string addr;
    bool loopback;
  };
  // The whole 127 range counts as loopback, as does its IPv6-mapped form, and "localhost" matches
  // in any case. An empty host or an all-zero address means every interface and does not count.
  const Case cases[] = {
      {"127.0.0.1:1", true},
      {"127.255.0.9:1", true},
      {"LocalHost:1", true},
      {"[::1]:1", true},
      {"[::ffff:127.0.0.1]:1", true},
      {":1", false},
      {"0.0.0.0:1", false},
      {"[::]:1", false},
      {"128.0.0.1:1", false},
      {"example.org:1", false},
      {"no-port", true},  // never handed over by the load; counts as loopback
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    EXPECT_EQ(IsLoopbackAddr(c.addr), c.loopback);
  }
}

}  // namespace
}  // namespace kalvento::config
