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

}  // namespace
}  // namespace kalvento::httpx
