/*
 * Checks the exact error text of ReadReleaseAccounts for a range of refused files, then a file
 * that reads well, a blank path and the pass-through of an error that is no decoding fault. The
 * files are real ones in a temporary directory, since their permission bits are part of what is
 * checked.
 */
#include "internal/integrations/release/accounts_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "internal/platform/httpx/server_test_support.h"

namespace kalvento::integrations::release {
namespace {

// Writes text to name in dir with the mode given, and gives its path.
std::string WriteFile(const httpx::servertest::TempDir& dir, const std::string& name,
                      const std::string& text, mode_t mode = 0600) {
  const std::string path = dir.File(name);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before its mode is set and it is read.
  std::ofstream(path) << text;
  // A new file's mode depends on the umask, so it is set outright; the group case needs 0640
  // exactly.
  EXPECT_EQ(::chmod(path.c_str(), mode), 0);
  return path;
}

TEST(ReleaseAccountsTest, EachRefusalSaysWhatIsWrongWithTheFile) {
  const httpx::servertest::TempDir dir;
  struct Case {
    std::string name;
    std::string text;
    mode_t mode;
    std::string error;
  };
  // Offsets count from 0. In [{"userId" "u1"}] the quote that stands where a colon is due is byte
  // 11; the text cut after its comma is 16 bytes long, so the fault lies at its end, byte 16; the
  // value "yes" starts at byte 25.
  const std::vector<Case> cases = {
      {"a clear password", R"([{"userId":"u1","password":"geheim"}])", 0600,
       R"(KALVENTO_RELEASE_ACCOUNTS_FILE: not a list of pharmacists this server can read: )"
       R"(json: unknown field "password")"},
      {"cut short", R"([{"userId":"u1",)", 0600,
       "KALVENTO_RELEASE_ACCOUNTS_FILE: not a list of pharmacists this server can read: "
       "invalid JSON at byte 16"},
      {"a broken member", R"([{"userId" "u1"}])", 0600,
       "KALVENTO_RELEASE_ACCOUNTS_FILE: not a list of pharmacists this server can read: "
       "invalid JSON at byte 11"},
      {"a switch as text", R"([{"userId":"u1","active":"yes"}])", 0600,
       "KALVENTO_RELEASE_ACCOUNTS_FILE: not a list of pharmacists this server can read: "
       R"(field "active" at byte 25 is not a bool)"},
      {"an empty list", " [] ", 0600,
       "KALVENTO_RELEASE_ACCOUNTS_FILE: names no pharmacist; remove the setting to leave the "
       "release closed"},
      {"null", "null", 0600,
       "KALVENTO_RELEASE_ACCOUNTS_FILE: names no pharmacist; remove the setting to leave the "
       "release closed"},
      {"readable by the group", R"([{"userId":"u1"}])", 0640,
       "KALVENTO_RELEASE_ACCOUNTS_FILE: cannot be read: " + dir.File("a readable by the group") +
           " is open to group or others; allow its owner alone (chmod 600)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file name is built from the case name, and the permission case repeats it in its
    // expected message, so the two must change together.
    auto read = ReadReleaseAccounts(WriteFile(dir, "a " + c.name, c.text, c.mode));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().Message(), c.error);
  }
  auto missing = ReadReleaseAccounts(dir.File("none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "KALVENTO_RELEASE_ACCOUNTS_FILE: cannot be read: open " +
                                           dir.File("none") + ": No such file or directory");
}

TEST(ReleaseAccountsTest, AccountsAreReadInFileOrderAndABlankSettingNamesNone) {
  const httpx::servertest::TempDir dir;
  // The spaces around the path must be trimmed, or the open would fail.
  auto read = ReadReleaseAccounts(
      " " +
      WriteFile(dir, "accounts.json",
                R"([{"userId":"u-anna","displayName":"Anna Apothekerin","active":true},)"
                R"({"userId":"u2","active":false}])") +
      " ");
  ASSERT_TRUE(read) << read.error().Message();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].user_id, "u-anna");
  EXPECT_EQ((*read)[0].display_name, "Anna Apothekerin");
  EXPECT_TRUE((*read)[0].active);
  EXPECT_EQ((*read)[1].user_id, "u2");
  auto none = ReadReleaseAccounts("  ");
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->empty());
}

TEST(JsonPositionTest, OtherErrorsPassUnchanged) {
  const errs::Error plain = errs::New("disk on fire");
  EXPECT_EQ(JsonPositionOf(plain), plain);
}

}  // namespace
}  // namespace kalvento::integrations::release
