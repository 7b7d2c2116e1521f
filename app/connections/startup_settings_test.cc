// The small readers of the start-up settings: secret files, the forced shop
// mode and the dashboard account of the environment.

#include <gtest/gtest.h>

#include <fstream>

#include "app/apptest/test_support.h"
#include "app/connections/secret_file.h"
#include "app/connections/shop_mode.h"
#include "app/connections/telemedicine_credentials.h"
#include "internal/integrations/telemedicine/errors.h"

namespace kalvento::app::connections {
namespace {

// The temporary stream closes at the end of the statement, so the content is in the file before a
// test reads it. Binary mode keeps the line ends as written.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

TEST(SecretFile, ReadsTrimmedContentAndNamesTheVariableOnFailure) {
  apptest::TempDir dir;
  WriteFile(dir.Join("key"), "  partner-key\n");
  WriteFile(dir.Join("blank"), " \n\t\n");

  auto key = ReadSecretFile(dir.Join("key"), "KALVENTO_SHOP_API_KEY_FILE");
  ASSERT_TRUE(key.has_value()) << key.error().Message();
  EXPECT_EQ(key->view(), "partner-key");

  // A blank path means that no file is set, which succeeds with an empty secret. A file that is
  // named but holds only blanks is refused below, so a set variable cannot quietly give an empty
  // secret.
  auto none = ReadSecretFile("  ", "KALVENTO_SHOP_API_KEY_FILE");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  auto blank = ReadSecretFile(dir.Join("blank"), "KALVENTO_TELEMEDICINE_PASSWORD_FILE");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().Message(), "KALVENTO_TELEMEDICINE_PASSWORD_FILE: the file is empty");

  auto missing = ReadSecretFile(dir.Join("missing"), "KALVENTO_SHOP_API_KEY_FILE");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "KALVENTO_SHOP_API_KEY_FILE: cannot be read: open " +
                                           dir.Join("missing") + ": No such file or directory");

  // The path exists but is a directory, which gets a message of its own instead of the system's
  // error for opening.
  auto directory = ReadSecretFile(dir.path(), "KALVENTO_SHOP_API_KEY_FILE");
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().Message(),
            "KALVENTO_SHOP_API_KEY_FILE: cannot be read: " + dir.path() + " is not a regular file");
}

TEST(ForcedShopMode, KnowsTwoWordsAndBlank) {
  struct Case {
    std::string text;
    shop::Mode want;
  };
  // " partner-api " passes because blanks around the word are trimmed before the comparison.
  for (const Case& c : {Case{"", shop::Mode::kNone}, Case{"  ", shop::Mode::kNone},
                        Case{"simulated", shop::Mode::kSimulated},
                        Case{" partner-api ", shop::Mode::kPartnerAPI}}) {
    SCOPED_TRACE(c.text);
    auto mode = ForcedShopMode(c.text);
    ASSERT_TRUE(mode.has_value()) << mode.error().Message();
    EXPECT_EQ(*mode, c.want);
  }
  // "Simulated" fails on its capital letter, and "off" fails because switching the shop off
  // belongs to another variable. The loop variable is a std::string so that the expected message
  // can be joined with +.
  for (const std::string text : {"off", "Simulated", "live"}) {
    SCOPED_TRACE(text);
    auto mode = ForcedShopMode(text);
    ASSERT_FALSE(mode.has_value());
    EXPECT_EQ(mode.error().Message(),
              "KALVENTO_SHOP_MODE: unknown source \"" + text +
                  "\" (want \"simulated\" or \"partner-api\"; switch the shop off with "
                  "KALVENTO_SHOP_DISABLED)");
  }
}

TEST(TelemedicineCredentialSource, AnswersTheOwnerOnly) {
  const telemedicine::Credentials login{.host = "dashboard.example",
                                        .email = "team@example.org",
                                        .password = telemedicine::Password("secret")};
  TelemedicineCredentialSource owned(tenant::MustParse("pharmacy-a"), login);
  auto mine = owned.TelemedicineCredentials(ctx::Background(), tenant::MustParse("pharmacy-a"));
  ASSERT_TRUE(mine.has_value()) << mine.error().Message();
  EXPECT_EQ(*mine, login);

  struct Case {
    std::string name;
    TelemedicineCredentialSource source;
    tenant::ID pharmacy;
    errs::Error want;
  };
  // The first row has a working login, so its error comes from the check of the pharmacy, which
  // runs before the others. Another pharmacy, a missing owner and a missing login share one error,
  // so the caller cannot tell them apart.
  const Case cases[] = {
      {"empty pharmacy", owned, tenant::ID(), telemedicine::kErrPharmacyRequired},
      {"other pharmacy", owned, tenant::MustParse("pharmacy-b"), telemedicine::kErrNotConfigured},
      {"no owner", TelemedicineCredentialSource(tenant::ID(), login),
       tenant::MustParse("pharmacy-a"), telemedicine::kErrNotConfigured},
      {"no login", TelemedicineCredentialSource(tenant::MustParse("pharmacy-a"), {}),
       tenant::MustParse("pharmacy-a"), telemedicine::kErrNotConfigured},
  };
  // The case is copied because the array is const and the source's method is not a const one.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.source.TelemedicineCredentials(ctx::Background(), c.pharmacy);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(errs::Is(got.error(), c.want)) << got.error().Message();
  }
}

}  // namespace
}  // namespace kalvento::app::connections
