#include "internal/platform/httpx/header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvento::httpx {
namespace {

TEST(CanonicalHeaderKeyTest, UpperCasesWordStartsOfTokenKeys) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"a-b-c", "A-B-C"},
      {"a-1-c", "A-1-C"},
      {"User-Agent", "User-Agent"},
      {"uSER-aGENT", "User-Agent"},
      {"user-agent", "User-Agent"},
      {"USER-AGENT", "User-Agent"},
      {"x-request-id", "X-Request-Id"},
      {"www-authenticate", "Www-Authenticate"},
      {"foo-bar_baz", "Foo-Bar_baz"},
      {"foo-bar$baz", "Foo-Bar$baz"},
      {"foo-bar~baz", "Foo-Bar~baz"},
      {"foo-bar*baz", "Foo-Bar*baz"},
      {"foo-", "Foo-"},
      {"-foo", "-Foo"},
      {"", ""},
      // Not a token: a blank, a non-ASCII byte, a separator.
      {"foo bar", "foo bar"},
      {"C Ontent-Transfer-Encoding", "C Ontent-Transfer-Encoding"},
      {"\xC3\xBCser-agenT", "\xC3\xBCser-agenT"},
      {"foo:bar", "foo:bar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CanonicalHeaderKey(c.in), c.want);
  }
}

TEST(HeaderTest, KeepsOrderAndDuplicatesUnderCanonicalKeys) {
  Header h;
  h.Add("set-cookie", "a=1");
  h.Add("content-type", "text/plain");
  h.Add("SET-COOKIE", "b=2");
  EXPECT_EQ(h.Get("Set-Cookie"), "a=1");
  EXPECT_EQ(h.Values("set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_TRUE(h.Has("Content-Type"));
  EXPECT_EQ(h.Get("missing"), "");

  // Set replaces every value and keeps the place of the first field.
  h.Set("Set-Cookie", "c=3");
  const std::vector<Header::Field> want = {{"Set-Cookie", "c=3"}, {"Content-Type", "text/plain"}};
  EXPECT_EQ(h.fields(), want);

  h.Set("x-new", "1");
  h.Del("set-cookie");
  const std::vector<Header::Field> after = {{"Content-Type", "text/plain"}, {"X-New", "1"}};
  EXPECT_EQ(h.fields(), after);
  EXPECT_FALSE(h.Has("Set-Cookie"));
}

TEST(HeaderTest, LooksUpByTheCanonicalFormOfTheKey) {
  // A key that is not a token is its own canonical form, whichever of its
  // bytes breaks the token rule.
  Header h;
  h.Add("foo bar", "1");
  h.Add("x-b\xC3\xBC", "2");
  h.Add("www-authenticate", "3");
  struct Case {
    std::string key;
    std::string want;
  } cases[] = {
      {"foo bar", "1"},        {"Foo bar", ""},           {"X-b\xC3\xBC", ""},
      {"x-b\xC3\xBC", "2"},    {"WWW-AUTHENTICATE", "3"}, {"www-Authenticate", "3"},
      {"Www-Authenticat", ""}, {"Www-Authenticatf", ""},  {"www authenticate", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(h.Get(c.key), c.want);
    EXPECT_EQ(h.Has(c.key), !c.want.empty());
  }
}

TEST(HeaderTest, ValuesTakenFromTheHeaderItselfSurviveItsGrowth) {
  // Names and values share one buffer that moves as it grows: a value or
  // name viewed in that buffer must be copied before it moves.
  Header h;
  h.Add("x-long", std::string(200, 'v'));
  for (int i = 0; i < 40; ++i) h.Add(h.fields()[0].first, h.fields()[0].second);
  EXPECT_EQ(h.Values("X-Long"), std::vector<std::string>(41, std::string(200, 'v')));

  h.Set("X-Other", "short");
  // Longer than the value it replaces, shorter, and the value itself.
  h.Set("X-Other", h.Find("X-Long"));
  EXPECT_EQ(h.Get("X-Other"), std::string(200, 'v'));
  h.Set("X-Other", h.Find("X-Other").substr(190));
  EXPECT_EQ(h.Get("X-Other"), std::string(10, 'v'));
  h.Set(h.fields().back().first, "again");
  EXPECT_EQ(h.fields().back().second, "again");
  EXPECT_EQ(h.fields().size(), 42u);
}

TEST(HeaderTest, ReplacingValuesOverAndOverKeepsEveryOtherField) {
  // Replaced values leave dead bytes behind until the header rewrites its
  // buffer; the rewrite must keep each field's name, value and place.
  Header h;
  h.Add("A", "1");
  h.Add("Set-Cookie", "s=1");
  h.Add("B", "2");
  h.Add("Set-Cookie", "s=2");
  for (int i = 0; i < 500; ++i) h.Set("X-Grow", std::string(static_cast<std::size_t>(i), 'x'));
  h.Set("Set-Cookie", "s=3");
  const std::vector<Header::Field> want = {
      {"A", "1"}, {"Set-Cookie", "s=3"}, {"B", "2"}, {"X-Grow", std::string(499, 'x')}};
  EXPECT_EQ(h.fields(), want);
  EXPECT_EQ(h.fields().Copy(), want);
  h.Del("x-grow");
  h.Del("set-cookie");
  EXPECT_EQ(h.fields(), (std::vector<Header::Field>{{"A", "1"}, {"B", "2"}}));

  // A copy is independent of its source.
  Header copy = h;
  h.Set("A", "changed");
  EXPECT_EQ(copy.Get("A"), "1");
}

TEST(HeaderTest, SetAllEndsAsTheSetsOfEachFieldInTurn) {
  Header block;
  block.Add("X-Frame-Options", "DENY");
  block.Add("Cache-Control", "no-store");
  block.Add("Content-Security-Policy", "default-src 'none'");
  const std::vector<std::vector<Header::Field>> starts = {
      {},
      {{"X-Request-Id", "r-1"}},
      {{"X-Request-Id", "r-1"}, {"Cache-Control", "max-age=60"}, {"Vary", "Origin"}},
      {{"Content-Security-Policy", "a"}, {"Content-Security-Policy", "b"}},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.size());
    Header by_sets;
    for (const auto& [name, value] : start) by_sets.Add(name, value);
    Header at_once = by_sets;
    for (const auto f : block.fields()) by_sets.Set(f.first, f.second);
    at_once.SetAll(block);
    EXPECT_EQ(at_once.fields(), by_sets.fields().Copy());
  }
}

}  // namespace
}  // namespace kalvento::httpx
