#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "internal/platform/urlx/urlx.h"

namespace kalvento::urlx {
namespace {

Userinfo User(std::string name) { return Userinfo{std::move(name), {}, false}; }
Userinfo UserPassword(std::string name, std::string password) {
  return Userinfo{std::move(name), ossl::SecretBytes::Adopt(std::move(password)), true};
}

TEST(ParseTest, SplitsEveryPartAndWritesTheCanonicalForm) {
  struct Case {
    const char* name;
    std::string in;
    URL want;
    std::string written;  // String() of the result; "" means `in` itself
  } cases[] = {
      {"host only", "http://www.google.com", {.scheme = "http", .host = "www.google.com"}, ""},
      {"root path",
       "http://www.google.com/",
       {.scheme = "http", .host = "www.google.com", .path = "/"},
       ""},
      {"escaped path keeps its written form",
       "http://www.google.com/file%20one%26two",
       {.scheme = "http",
        .host = "www.google.com",
        .path = "/file one&two",
        .raw_path = "/file%20one%26two"},
       ""},
      {"escaped fragment",
       "http://www.google.com/#file%20one%26two",
       {.scheme = "http",
        .host = "www.google.com",
        .path = "/",
        .fragment = "file one&two",
        .raw_fragment = "file%20one%26two"},
       ""},
      {"user",
       "ftp://webmaster@www.google.com/",
       {.scheme = "ftp", .user = User("webmaster"), .host = "www.google.com", .path = "/"},
       ""},
      {"escaped user",
       "ftp://john%20doe@www.google.com/",
       {.scheme = "ftp", .user = User("john doe"), .host = "www.google.com", .path = "/"},
       ""},
      {"empty user still present",
       "http://@host/",
       {.scheme = "http", .user = User(""), .host = "host", .path = "/"},
       ""},
      {"user and password",
       "http://user:password@google.com",
       {.scheme = "http", .user = UserPassword("user", "password"), .host = "google.com"},
       ""},
      {"last @ ends the user",
       "http://j@ne:password@google.com",
       {.scheme = "http", .user = UserPassword("j@ne", "password"), .host = "google.com"},
       "http://j%40ne:password@google.com"},
      {"lone question mark",
       "http://www.google.com/?",
       {.scheme = "http", .host = "www.google.com", .path = "/", .force_query = true},
       ""},
      {"query",
       "http://www.google.com/?q=go+language",
       {.scheme = "http", .host = "www.google.com", .path = "/", .raw_query = "q=go+language"},
       ""},
      {"question mark inside the query",
       "http://h/p?a=1?b",
       {.scheme = "http", .host = "h", .path = "/p", .raw_query = "a=1?b"},
       ""},
      {"scheme lower-cased",
       "HTTP://h/",
       {.scheme = "http", .host = "h", .path = "/"},
       "http://h/"},
      {"opaque",
       "mailto:webmaster@golang.org",
       {.scheme = "mailto", .opaque = "webmaster@golang.org"},
       ""},
      {"absolute path with URL in query",
       "/foo?query=http://bad",
       {.path = "/foo", .raw_query = "query=http://bad"},
       ""},
      {"network-path reference", "//foo", {.host = "foo"}, ""},
      {"network-path with user, path, query",
       "//user@foo/path?a=b",
       {.user = User("user"), .host = "foo", .path = "/path", .raw_query = "a=b"},
       ""},
      {"three slashes are a path", "///threeslashes", {.path = "///threeslashes"}, ""},
      {"empty host after scheme", "file:///home/x", {.scheme = "file", .path = "/home/x"}, ""},
      {"scheme with rooted path and no authority",
       "http:/x",
       {.scheme = "http", .path = "/x", .omit_host = true},
       ""},
      {"IPv6 zone",
       "http://[fe80::1%25en0]/",
       {.scheme = "http", .host = "[fe80::1%en0]", .path = "/"},
       ""},
      {"IPv6 zone with escapes and port",
       "http://[fe80::1%25%65%6e%301-._~]:8080/",
       {.scheme = "http", .host = "[fe80::1%en01-._~]:8080", .path = "/"},
       "http://[fe80::1%25en01-._~]:8080/"},
      {"commas in host",
       "mysql://a,b,c/bar",
       {.scheme = "mysql", .host = "a,b,c", .path = "/bar"},
       ""},
      {"asterisk", "*", {.path = "*"}, ""},
      {"relative path", "a/b:c", {.path = "a/b:c"}, ""},
      {"empty fragment dropped",
       "http://x/a#",
       {.scheme = "http", .host = "x", .path = "/a"},
       "http://x/a"},
      {"fragment with reserved characters", "/a#b?c/d", {.path = "/a", .fragment = "b?c/d"}, ""},
      {"empty", "", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const errs::Result<URL> got = Parse(c.in);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->scheme, c.want.scheme);
    EXPECT_EQ(got->opaque, c.want.opaque);
    EXPECT_EQ(got->user, c.want.user);
    EXPECT_EQ(got->host, c.want.host);
    EXPECT_EQ(got->path, c.want.path);
    EXPECT_EQ(got->raw_path, c.want.raw_path);
    EXPECT_EQ(got->omit_host, c.want.omit_host);
    EXPECT_EQ(got->force_query, c.want.force_query);
    EXPECT_EQ(got->raw_query, c.want.raw_query);
    EXPECT_EQ(got->fragment, c.want.fragment);
    EXPECT_EQ(got->raw_fragment, c.want.raw_fragment);
    EXPECT_EQ(got->String(), std::string(c.written.empty() ? c.in : c.written));
  }
}

TEST(ParseTest, RefusesMalformedReferencesWithTheirTexts) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"missing scheme", ":foo", "parse \":foo\": missing protocol scheme"},
      {"bad path escape", "http://x/%zz", "parse \"http://x/%zz\": invalid URL escape \"%zz\""},
      {"escape cut short", "/a%4", "parse \"/a%4\": invalid URL escape \"%4\""},
      {"ASCII escape in host", "http://%41:8080/",
       "parse \"http://%41:8080/\": invalid URL escape \"%41\""},
      {"blank in host", "http://a b.com/",
       "parse \"http://a b.com/\": invalid character \" \" in host name"},
      {"bad port", "http://rest.rsc.io:foo",
       "parse \"http://rest.rsc.io:foo\": invalid port \":foo\" after host"},
      {"text after IPv6 literal", "http://[::1]a",
       "parse \"http://[::1]a\": invalid port \"a\" after host"},
      {"unclosed bracket", "http://[::1", "parse \"http://[::1\": missing ']' in host"},
      {"control character", "http://foo\x7f",
       "parse \"http://foo\\x7f\": net/url: invalid control character in URL"},
      {"colon in first relative segment", "a b:c",
       "parse \"a b:c\": first path segment in URL cannot contain colon"},
      {"bad user", "http://us er@host/", "parse \"http://us er@host/\": net/url: invalid userinfo"},
      {"bad fragment escape names the whole text", "/a?q#%G1",
       "parse \"/a?q#%G1\": invalid URL escape \"%G1\""},
      {"fault quoted without the fragment", "http://[::1#x",
       "parse \"http://[::1\": missing ']' in host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const errs::Result<URL> got = Parse(c.in);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.want);
    EXPECT_NE(errs::As<Error>(got.error()), nullptr);
  }
  const errs::Result<URL> missing = Parse("://x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(errs::Is(missing.error(), kErrMissingScheme));
}

TEST(ParseRequestURITest, TakesOnlyAbsoluteTargetsAndKeepsHashes) {
  const errs::Result<URL> path = ParseRequestURI("/a%20b?x=1#frag");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->path, "/a b");
  EXPECT_EQ(path->raw_query, "x=1#frag");

  const errs::Result<URL> slashes = ParseRequestURI("//foo/bar");
  ASSERT_TRUE(slashes.has_value());
  EXPECT_EQ(slashes->host, "");
  EXPECT_EQ(slashes->path, "//foo/bar");

  const errs::Result<URL> absolute = ParseRequestURI("https://h:8443/x");
  ASSERT_TRUE(absolute.has_value());
  EXPECT_EQ(absolute->host, "h:8443");

  const errs::Result<URL> relative = ParseRequestURI("a/b");
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error().Message(), "parse \"a/b\": invalid URI for request");
  const errs::Result<URL> empty = ParseRequestURI("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Message(), "parse \"\": empty url");
}

// Whatever String writes reads back to the same host and the same written
// form, also for references no careful writer would make.
TEST(URLTest, StringReadsBackWithTheSameHost) {
  struct Case {
    const char* name;
    std::string input;
    bool request_uri;
    std::string written;
  };
  const Case cases[] = {
      {"escaped slash after the first", "/%2Fevil.example/\xff", true, "/%2Fevil.example/%FF"},
      {"two slashes in a request target", "//foo/bar", true, "/%2Ffoo/bar"},
      {"scheme without authority", "https:/%2Fevil.example/\xff", false,
       "https:/%2Fevil.example/%FF"},
      {"scheme without authority, plain", "https:/%2Fevil.example/x", false,
       "https:/%2Fevil.example/x"},
      {"empty authority keeps its slashes", "https:////evil.example/x", false,
       "https:////evil.example/x"},
      {"non-ASCII byte in an IPv6 zone", "http://[fe80::1%25en\xff]:8080/", false,
       "http://[fe80::1%25en%FF]:8080/"},
      {"escaped non-ASCII byte in an IPv6 zone", "http://[fe80::1%25en%FF0]/", false,
       "http://[fe80::1%25en%FF0]/"},
      {"non-ASCII host", "http://\xc3\xa9.example/", false, "http://%C3%A9.example/"},
      // A request target keeps "#" in its opaque part and query; written raw
      // it would start a fragment (and a bad escape after it would no longer
      // parse).
      {"hash in a request target's opaque part", "rh:49#", true, "rh:49%23"},
      {"hash before a bad escape in an opaque part", "ht5::#\x9c%2xen", true, "ht5::%23\x9c%2xen"},
      {"hash in a request target's query", "htp://zht?/[-#:=fo:\xc5s]:8080/", true,
       "htp://zht?/[-%23:=fo:\xc5s]:8080/"},
      {"query that is a lone hash", "/a?#", true, "/a?%23"},
      {"hash in a request target's path", "/a#b?c#d", true, "/a%23b?c%23d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const errs::Result<URL> first = c.request_uri ? ParseRequestURI(c.input) : Parse(c.input);
    ASSERT_TRUE(first.has_value()) << first.error().Message();
    const std::string written = first->String();
    EXPECT_EQ(written, c.written);
    const errs::Result<URL> again = Parse(written);
    ASSERT_TRUE(again.has_value()) << again.error().Message();
    EXPECT_EQ(again->host, first->host);
    EXPECT_EQ(again->path, first->path);
    EXPECT_EQ(again->String(), written);
  }
}

TEST(EscapedPathTest, KeepsValidWrittenFormsAndEscapesTheRest) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"query and fragment left out", "/api/v1/orders?status=open&name=Erika#top",
       "/api/v1/orders"},
      {"full URL", "https://user@shop.example:8443/api/v1/orders/7?x=1", "/api/v1/orders/7"},
      {"network-path reference", "//cdn.example/x/y?z", "/x/y"},
      {"blank and non-ASCII escaped", "/a b/\u00E4", "/a%20b/%C3%A4"},
      {"valid escapes and delimiters kept", "/x%2Fy;v=1,2/@:*", "/x%2Fy;v=1,2/@:*"},
      {"needless escape kept as written", "/%41", "/%41"},
      {"lower-case escape kept as written", "/a%2fb", "/a%2fb"},
      {"fragment holding a question mark", "/a#b?c", "/a"},
      {"relative path", "orders/7?x", "orders/7"},
      {"opaque reference has no path", "mailto:someone@example.org", ""},
      {"asterisk", "*", "*"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const errs::Result<URL> got = Parse(c.in);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->EscapedPath(), c.want);
  }
  // A raw path that no longer decodes to the path falls back to escaping.
  URL u{.path = "/new path", .raw_path = "/old%20path"};
  EXPECT_EQ(u.EscapedPath(), "/new%20path");
}

TEST(URLTest, HostnamePortAndRequestURI) {
  struct Case {
    const char* name;
    std::string in;
    std::string hostname;
    std::string port;
    std::string request_uri;
  } cases[] = {
      {"host and port", "http://example.com:8080/a?b", "example.com", "8080", "/a?b"},
      {"no port", "https://example.com", "example.com", "", "/"},
      {"IPv6 with port", "http://[::1]:443/", "::1", "443", "/"},
      {"IPv6 without port", "http://[::1]/x", "::1", "", "/x"},
      {"empty port", "http://h:/", "h", "", "/"},
      {"lone question mark", "http://h/p?", "h", "", "/p?"},
      {"escaped path", "http://h/a%2Fb", "h", "", "/a%2Fb"},
      {"opaque", "mailto:x@y", "", "", "x@y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const errs::Result<URL> got = Parse(c.in);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->Hostname(), c.hostname);
    EXPECT_EQ(got->Port(), c.port);
    EXPECT_EQ(got->RequestURI(), c.request_uri);
  }
  const errs::Result<URL> secret = Parse("https://user:pw@h/x");
  ASSERT_TRUE(secret.has_value());
  EXPECT_EQ(secret->Redacted(), "https://user:xxxxx@h/x");
  EXPECT_TRUE(secret->IsAbs());
  EXPECT_FALSE(Parse("/x")->IsAbs());
}

TEST(URLTest, ResolvesReferencesAgainstABase) {
  const errs::Result<URL> base = Parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base.has_value());
  struct Case {
    std::string ref;
    std::string want;
  } cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"./../g", "http://a/b/g"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"https://other/x/../y", "https://other/y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    const errs::Result<URL> ref = Parse(c.ref);
    ASSERT_TRUE(ref.has_value()) << ref.error().Message();
    EXPECT_EQ(base->ResolveReference(*ref).String(), c.want);
  }
}

TEST(EscapeTest, QueryAndPathEscaping) {
  const std::string all = " ?&=#+%!<>#\"{}|\\^[]`\u263A\t:/@$'()*,;";
  EXPECT_EQ(QueryEscape(all),
            "+%3F%26%3D%23%2B%25%21%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60%E2%98%BA%09%3A%2F%40%24%27"
            "%28%29%2A%2C%3B");
  EXPECT_EQ(PathEscape(all),
            "%20%3F&=%23+%25%21%3C%3E%23%22%7B%7D%7C%5C%5E%5B%5D%60%E2%98%BA%09:%2F@$%27%28%29%2A"
            "%2C%3B");
  EXPECT_EQ(QueryEscape("azAZ09-_.~"), "azAZ09-_.~");
  EXPECT_EQ(*QueryUnescape(QueryEscape(all)), all);
  EXPECT_EQ(*PathUnescape(PathEscape(all)), all);
  EXPECT_EQ(*QueryUnescape("a+b%20c"), "a b c");
  EXPECT_EQ(*PathUnescape("a+b%20c"), "a+b c");
}

TEST(EscapeTest, UnescapeNamesTheBadEscape) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"%", "invalid URL escape \"%\""},
      {"%a", "invalid URL escape \"%a\""},
      {"123%45%6", "invalid URL escape \"%6\""},
      {"%zzzzz", "invalid URL escape \"%zz\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const errs::Result<std::string> q = QueryUnescape(c.in);
    ASSERT_FALSE(q.has_value());
    EXPECT_EQ(q.error().Message(), c.want);
    ASSERT_NE(errs::As<EscapeError>(q.error()), nullptr);
    const errs::Result<std::string> p = PathUnescape(c.in);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace kalvento::urlx
