#include "internal/kernel/config/env_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "internal/kernel/config/config.h"
#include "internal/kernel/config/config_test_support.h"

namespace kalvento::config {
namespace {

using testing::Vars;

std::optional<std::string> Read(const Lookup& lookup, std::string_view name) {
  return lookup(name);
}

TEST(EnvFileTest, Grammar) {
  struct Case {
    std::string name;
    std::string text;
    std::string key;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"plain", "KALVENTO_ENV=production\n", "KALVENTO_ENV", "production"},
      {"export", "export KALVENTO_ENV=production", "KALVENTO_ENV", "production"},
      {"export with tabs", "export\t \tKALVENTO_ENV=production", "KALVENTO_ENV", "production"},
      {"exportX stays a key", "exportX=1", "exportX", "1"},
      {"export alone stays a key", "export=1", "export", "1"},
      {"export without assignment key", "export =2", "export", "2"},
      {"single quotes", "A='a b'", "A", "a b"},
      {"double quotes", "A=\" padded \"", "A", " padded "},
      {"one pair only", "A=\"\"x\"\"", "A", "\"x\""},
      {"unclosed quote kept", "A=\"open", "A", "\"open"},
      {"mixed quotes kept", "A='x\"", "A", "'x\""},
      {"lone quote kept", "A=\"", "A", "\""},
      {"hash in value", "A=a#b # not a comment", "A", "a#b # not a comment"},
      {"no escapes or expansion", "A=$HOME\\n", "A", "$HOME\\n"},
      {"first equals splits", "A=b=c", "A", "b=c"},
      {"blanks around", "  A  =  v  \r\n", "A", "v"},
      {"empty value", "A=", "A", ""},
      {"later wins", "A=1\nA=2", "A", "2"},
      {"comment", "# A=1\n  #B=2", "A", std::nullopt},
      {"crlf", "A=1\r\nB=2\r\n", "B", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto lookup = FromBytesThenEnvironment(c.text, Lookup());
    ASSERT_TRUE(lookup.has_value()) << lookup.error().Message();
    EXPECT_EQ(Read(*lookup, c.key), c.want);
  }
}

TEST(EnvFileTest, Refusals) {
  struct Case {
    std::string name;
    std::string text;
    std::string message;
  };
  const std::string longest(kMaxEnvLine - 2, 'x');  // "A=" + longest fills a line
  const Case cases[] = {
      {"not an assignment", "# head\n\nA=1\nfoo\nB=2",
       "config: protected installation manifest line 4 is not an assignment"},
      {"whitespace only line then junk", "  \n\t\njunk",
       "config: protected installation manifest line 3 is not an assignment"},
      {"line too long", "A=" + longest + "x\n",
       "config: cannot read protected installation manifest: config: line longer than 65536 "
       "bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto lookup = FromBytesThenEnvironment(c.text, Lookup());
    ASSERT_FALSE(lookup.has_value());
    EXPECT_EQ(lookup.error().Message(), c.message);
  }
  // The limit counts the line without the carriage return of a CRLF end.
  struct Limit {
    std::string name;
    std::string text;
    bool read;
  };
  const Limit limits[] = {
      {"exactly the limit", "A=" + longest + "\n", true},
      {"exactly the limit, CRLF", "A=" + longest + "\r\n", true},
      {"exactly the limit, CRLF, last line", "A=" + longest + "\r", true},
      {"one over, CRLF", "A=" + longest + "x\r\n", false},
      {"one over, no line end", "A=" + longest + "x", false},
  };
  for (const Limit& c : limits) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseEnvFile(c.text, "f");
    if (!c.read) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_TRUE(errs::Is(parsed.error(), kErrLineTooLong));
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Message();
    EXPECT_EQ(parsed->at("A").size(), longest.size());
  }
}

TEST(EnvFileTest, EnvironmentWinsAndBlankHidesTheFile) {
  const std::string file =
      "KALVENTO_DEPLOYMENT=desktop\n"
      "KALVENTO_LOG_LEVEL=debug\n"
      "KALVENTO_LISTEN_ADDRESS=127.0.0.1:9999\n"
      "KALVENTO_PHARMACY='Apotheke am Markt'\n";
  auto lookup = FromBytesThenEnvironment(
      file, MapLookup({{"KALVENTO_LOG_LEVEL", "error"}, {"KALVENTO_LISTEN_ADDRESS", "  "}}));
  ASSERT_TRUE(lookup.has_value()) << lookup.error().Message();
  EXPECT_EQ((*lookup)("KALVENTO_LISTEN_ADDRESS"), "  ");
  EXPECT_EQ((*lookup)("ABSENT"), std::nullopt);

  auto loaded = Load(*lookup);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  EXPECT_EQ(loaded->deployment, kDesktop);           // from the file
  EXPECT_EQ(loaded->log_level, kLogError);           // the environment wins
  EXPECT_EQ(loaded->listen_addr, "127.0.0.1:8088");  // blank hides the file
  EXPECT_EQ(loaded->integrations.pharmacy, "Apotheke am Markt");
}

}  // namespace
}  // namespace kalvento::config
