#include "internal/platform/pg/conn_config.h"

#include <gtest/gtest.h>

namespace kalvento::pg {
namespace {

using Pairs = std::vector<ConnConfig::Pair>;

TEST(ConnConfigTest, ParseKeepsOnlyGivenKeywords) {
  struct Case {
    const char* name;
    const char* text;
    Pairs want;
  };
  const Case cases[] = {
      {"url",
       "postgres://app:s%40cret@127.0.0.1:5433/shop?sslmode=disable&application_name=x",
       {{"user", "app"},
        {"password", "s@cret"},
        {"dbname", "shop"},
        {"host", "127.0.0.1"},
        {"port", "5433"},
        {"application_name", "x"},
        {"sslmode", "disable"}}},
      {"keyword form",
       "host=db port=5432 dbname='my db'",
       {{"dbname", "my db"}, {"host", "db"}, {"port", "5432"}}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = ConnConfig::Parse(c.text);
    ASSERT_TRUE(config) << config.error().Message();
    // libpq's keyword order; compare as sets of pairs.
    Pairs got = config->pairs();
    Pairs want = c.want;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

TEST(ConnConfigTest, ParseFailureDoesNotRepeatTheInput) {
  const char* bad[] = {
      "postgres://app:hunter2@[::1/db",
      "host=db hunter2",
      "postgres://app:hunter2@db/x?bad%zzparam=1",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    auto config = ConnConfig::Parse(text);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().Message().rfind("pg: invalid connection string: ", 0), 0u)
        << config.error().Message();
    EXPECT_EQ(config.error().Message().find("hunter2"), std::string::npos)
        << config.error().Message();
  }
}

TEST(ConnConfigTest, SetReplacesInPlaceAndUnsetRemoves) {
  ConnConfig config;
  config.Set("host", "a");
  config.Set("port", "1");
  config.Set("host", "b");
  EXPECT_EQ(config.pairs(), (Pairs{{"host", "b"}, {"port", "1"}}));
  EXPECT_TRUE(config.Has("port"));
  EXPECT_EQ(config.Get("user"), "");
  EXPECT_FALSE(config.Has("user"));
  config.Unset("host");
  EXPECT_EQ(config.pairs(), (Pairs{{"port", "1"}}));
}

}  // namespace
}  // namespace kalvento::pg
