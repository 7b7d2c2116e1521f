// The static handler behind the real TLS server, spoken to by curl, on a
// fixture tree and on the bundle this build embeds.

#include "internal/httpapi/webstatic/static.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/httpapi/webstatic/clip_path.h"
#include "internal/httpapi/webstatic/documents.h"
#include "internal/httpapi/webstatic/encoding.h"
#include "internal/platform/httpx/httpxtest/clienttest.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/platform/httpx/server_test_support.h"
#include "internal/webui/embed.h"
#include "webbundle/content_types.h"

namespace kalvento::httpapi::webstatic {
namespace {

using httpx::servertest::Answer;
using httpx::servertest::RunCommand;
using httpx::servertest::TestServer;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The fixture's application document holds one example of each thing the document functions treat
// differently: hashed entry files under /assets/, an icon, an inline script, a modulepreload link
// and the unhashed /app.js. A change here also needs the literal in
// SignInDocumentKeepsTheApplicationAndItsColours changed.
constexpr std::string_view kIndex =
    "<!doctype html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"theme-color\" content=\"#eef2e9\">\n"
    "<meta name=\"color-scheme\" content=\"light\">\n"
    "<link rel=\"icon\" href=\"/favicon.svg\" type=\"image/svg+xml\">\n"
    "<title>Kalvento</title>\n"
    "<script>window.inline = 1</script>\n"
    "<script type=\"module\" crossorigin src=\"/assets/index-BmSvCg4Y.js\"></script>\n"
    "<link rel=\"modulepreload\" crossorigin href=\"/assets/Label-B-BhOzBI.js\">\n"
    "<link rel=\"stylesheet\" crossorigin href=\"/assets/index-Dk11Lif9.css\">\n"
    "<script src=\"/app.js\"></script>\n"
    "</head>\n<body>\n<div id=\"app\"></div>\n</body>\n</html>\n";

// Each call builds a new tree with the same contents. A test may therefore compute the expected
// stamp from one instance while the server holds another, since the stamp follows from file
// contents alone. The name x.JS is there for the content type of an upper-case extension.
std::shared_ptr<const webui::Tree> FixtureTree() {
  return webui::Tree::FromFiles({{"index.html", std::string(kIndex)},
                                 {"favicon.svg", "<svg/>"},
                                 {"app.js", "console.log(1)"},
                                 {"x.JS", "x"},
                                 {"assets/index-BmSvCg4Y.js", "export{}"},
                                 {"assets/Label-B-BhOzBI.js", "export{}"},
                                 {"assets/index-Dk11Lif9.css", "body{}"}});
}

// WithCookieSession stores under this key and HasSession looks it up; if the two used different
// keys, every request would look signed out.
const ctx::Key<bool> kSessionKey;

// Puts a session into the context when the request carries the session
// cookie, as the session middleware of the API does.
httpx::Handler WithCookieSession(httpx::Handler next) {
  // The closure takes over the wrapped handler, so the result does not depend on the argument's
  // lifetime.
  return [next = std::move(next)](httpx::ResponseWriter& w, httpx::Request& r) {
    // Only the presence of the cookie counts, not its value. The context has to be replaced before
    // next runs, because the static handler asks its probe about this very context.
    if (r.Cookie("kalvento_session")) r.context = ctx::WithValue(r.context, kSessionKey, true);
    next(w, r);
  };
}

// Tests whether a value is present, not whether it is true; requests without the cookie have
// nothing stored under the key.
bool HasSession(const ctx::Context& c) { return c.Value(kSessionKey) != nullptr; }

// Adds curl's exit code to the parsed answer. It stays -1 until the command has run, so a run that
// never happened cannot pass for exit code 0.
struct CurlAnswer : Answer {
  int exit_code = -1;
};

// Starts a TLS server per test but makes the certificates once for the whole suite, as the servers
// only read them. A test builds its server from Options and sends requests through Curl.
class StaticHandlerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ =
        new httpx::clienttest::Certificates(httpx::clienttest::MakeCertificates({"127.0.0.1"}));
  }
  static void TearDownTestSuite() {
    delete certs_;
    // Leaves the pointer as it was before the suite, so that a repeated run in the same process
    // begins from the same state.
    certs_ = nullptr;
  }

  // Turns a tree into complete server options. The cookie wrapper goes around the static handler,
  // not inside it, so that the session is in the context by the time HasSession is asked.
  static httpx::ServerOptions Options(std::shared_ptr<const webui::Tree> tree) {
    auto handler = NewStaticHandler(std::move(tree), HasSession);
    EXPECT_TRUE(handler.has_value());
    httpx::ServerOptions o;
    o.handler = WithCookieSession(*handler);
    httpx::TLSConfig tls;
    tls.certificates.push_back({certs_->cert_pem, certs_->key_pem});
    o.tls = tls;
    o.error_log = logx::Logger();
    return o;
  }

  // curl with the raw target (--path-as-is keeps "//" and ".." as sent).
  static CurlAnswer Curl(const TestServer& server, std::string_view args, std::string_view path) {
    CurlAnswer a;
    // The options shape the output that is parsed below: -s keeps progress text out, -i puts the
    // response head in front of the body, and -k accepts the test's own certificate. The URL
    // stands in single quotes for the shell, so neither path nor args may bring an unbalanced
    // single quote.
    const auto run = RunCommand("curl -sk --tlsv1.3 -i --path-as-is --max-time 10 " +
                                std::string(args) + " '" + server.url("https", path) + "'");
    a.exit_code = run.exit_code;
    // The first empty line ends the head; later ones belong to the body.
    const std::size_t end = run.output.find("\r\n\r\n");
    if (run.output.starts_with("HTTP/1.1 ") && end != std::string::npos) {
      // Nine characters are skipped, the length of "HTTP/1.1 ", and atoi stops at the first
      // character that is no digit: "HTTP/1.1 200 OK" gives 200.
      a.status = std::atoi(run.output.c_str() + 9);
      // The head keeps the line end of its last field, so every header line ends the same way. The
      // body starts after all four characters of the separator.
      a.head = run.output.substr(0, end + 2);
      a.body = run.output.substr(end + 4);
      // A transfer that breaks off after the head still fills status and head but is not ok, which
      // is why the tests assert ok before they look at anything else.
      a.ok = run.exit_code == 0;
    }
    return a;
  }

  // Owned by the suite from SetUpTestSuite to TearDownTestSuite; Options reads it, so it must not
  // be called outside that span.
  static inline httpx::clienttest::Certificates* certs_ = nullptr;
};

// Requests every path once with and once without the cookie. The expected sign-in document is
// derived from the unstamped page first and stamped afterwards, and both documents get the same
// stamp.
TEST_F(StaticHandlerTest, DocumentsDependOnTheSessionAndVaryByCookie) {
  TestServer server(Options(FixtureTree()));
  const std::string stamp = AssetStamp(*FixtureTree());
  const std::string login = WithStampedAssets(LoginDocument(kIndex), stamp);
  const std::string shell = WithStampedAssets(kIndex, stamp);
  // Guards the comparisons below: with an empty stamp WithStampedAssets changes nothing, and the
  // test would no longer show that stamping takes place.
  EXPECT_THAT(login, HasSubstr("/app.js?v=" + stamp));
  // None of these may yield a plain file or a 404. "/assets" is a directory and has no extension,
  // and "/assets/../index.html" cleans to index.html, which is answered as a document and not as a
  // stored file.
  for (std::string_view path :
       {"/", "/orders", "/stations/office", "/index.html", "/assets", "/assets/../index.html"}) {
    for (bool session : {false, true}) {
      SCOPED_TRACE(std::string(path) + (session ? " with session" : " without session"));
      const auto a = Curl(server, session ? "-H 'Cookie: kalvento_session=s'" : "", path);
      ASSERT_TRUE(a.ok);
      EXPECT_EQ(a.status, 200);
      // One address has two bodies, told apart by the cookie. Without this field a shared cache
      // could hand the signed-in page to a client without a session, or the other way round.
      EXPECT_EQ(a.Field("vary"), "Cookie");
      EXPECT_EQ(a.Field("content-type"), "text/html; charset=utf-8");
      EXPECT_EQ(a.Field("cache-control"), session ? "no-cache, must-revalidate" : "no-store");
      EXPECT_EQ(a.body, session ? shell : login);
      EXPECT_EQ(a.Field("content-length"), std::to_string(a.body.size()));
    }
  }
}

// Covers lookup by cleaned name: "//favicon.svg" and "/assets/./index-Dk11Lif9.css" reach their
// files, while a missing name with an extension gets a 404 and not the application document.
TEST_F(StaticHandlerTest, ServesFilesByTheirCleanedNames) {
  TestServer server(Options(FixtureTree()));
  struct Case {
    std::string_view path;
    int status;
    std::string_view type;
    std::string_view body;
  } cases[] = {
      {"//favicon.svg", 200, "image/svg+xml", "<svg/>"},
      {"/assets/./index-Dk11Lif9.css", 200, "text/css; charset=utf-8", "body{}"},
      {"/x.JS", 200, "text/javascript; charset=utf-8", "x"},
      {"/assets/missing.js", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"/robots.txt", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"/a/b.c", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"/ASSETS/X.JS", 404, "text/plain; charset=utf-8", "404 page not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto a = Curl(server, "", c.path);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.Field("content-type"), c.type);
    EXPECT_EQ(a.body, c.body);
    // Files do not depend on the session, and this fixture stores no .gz or .br form, so nothing
    // varies. With stored forms the field would name Accept-Encoding.
    EXPECT_EQ(a.Field("vary"), std::nullopt);
    if (c.status == 200) {
      // Only the content-hashed name is kept for good.
      EXPECT_EQ(a.Field("cache-control"), c.path.starts_with("/assets/")
                                              ? "public, max-age=31536000, immutable"
                                              : "no-cache");
    } else {
      // Keeps a browser from reading the plain-text answer as a script when a script address is
      // missing.
      EXPECT_EQ(a.Field("x-content-type-options"), "nosniff");
    }
  }
}

TEST_F(StaticHandlerTest, HeadSendsTheLengthOfTheFullBodyAndOtherMethodsGet405) {
  TestServer server(Options(FixtureTree()));
  const auto get = Curl(server, "", "/app.js");
  // With -I curl sends HEAD, so the output is a head with nothing after the empty line.
  const auto head = Curl(server, "-I", "/app.js");
  ASSERT_TRUE(head.ok);
  EXPECT_EQ(head.status, 200);
  // "console.log(1)" has 14 characters; the length announced is that of the body a GET would send,
  // although none follows.
  EXPECT_EQ(head.Field("content-length"), "14");
  EXPECT_EQ(head.Field("content-type"), get.Field("content-type"));
  EXPECT_EQ(head.Field("cache-control"), get.Field("cache-control"));
  EXPECT_EQ(head.body, "");

  const auto post = Curl(server, "-X POST --data x", "/");
  ASSERT_TRUE(post.ok);
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.Field("allow"), "GET, HEAD");
  EXPECT_THAT(post.body, HasSubstr(R"("code":"request.method_not_allowed")"));
  // The JSON error repeats the methods of the Allow field as a parameter, so the two must change
  // together.
  EXPECT_THAT(post.body, HasSubstr(R"("allowed":"GET, HEAD")"));
}

// Works on whatever the build embeds, so it checks properties and not fixed bodies. The checks
// before the skip hold for the placeholder page too; those after it need a real bundle.
TEST_F(StaticHandlerTest, TheBuiltBundleIsServed) {
  auto bundle = webui::Bundle();
  TestServer server(Options(bundle));
  const auto root = Curl(server, "", "/");
  ASSERT_TRUE(root.ok);
  EXPECT_EQ(root.Field("cache-control"), "no-store");
  EXPECT_THAT(root.body, StartsWith("<!doctype html>\n<html lang=\"de\">"));
  EXPECT_THAT(root.body, HasSubstr(R"(<meta name="robots" content="noindex, nofollow">)"));
  if (webui::IsPlaceholder()) GTEST_SKIP() << "this build embeds the placeholder page";

  // Every asset comes with its type and is kept for good under its hashed
  // name; both font files are there.
  int fonts = 0;
  int assets = 0;
  int compressed = 0;
  // Goes over the asset files and fetches a selection of them one by one. The ASSERT inside the
  // lambda leaves only the lambda, so one failed fetch does not end the walk.
  bundle->Walk([&](const webui::File& f) {
    if (!f.name.starts_with("assets/")) return;
    if (f.name.ends_with(".gz") || f.name.ends_with(".br")) {
      ++compressed;
      return;
    }
    ++assets;
    if (f.name.ends_with(".woff2")) ++fonts;
    // Every file is counted, but from the seventh on only fonts and stylesheets are fetched, which
    // limits the number of curl runs. The count is raised before this test, so exactly six files
    // pass regardless of type.
    if (assets > 6 && !f.name.ends_with(".woff2") && !f.name.ends_with(".css")) return;
    SCOPED_TRACE(f.name);
    const auto a = Curl(server, "", "/" + std::string(f.name));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.Field("cache-control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(a.Field("content-type"), webbundle::ContentTypeOf(f.name));
    // The request names no Accept-Encoding, so the plain form comes back and its size is that of
    // the stored file.
    EXPECT_EQ(a.body.size(), f.data.size());
  });
  EXPECT_EQ(fonts, 2);
  // The scripts and stylesheets are stored in both compressed forms.
  EXPECT_GE(compressed, 4);
  // The sign-in document loads the same entry script and stylesheet.
  EXPECT_THAT(root.body, HasSubstr(R"(<script type="module" crossorigin src="/assets/index-)"));
  EXPECT_THAT(root.body, HasSubstr(R"(rel="stylesheet")"));
  EXPECT_THAT(root.body, Not(HasSubstr("modulepreload")));
}

// A reference is stamped only if it is double-quoted, starts with a single slash, has no query and
// no hash in its name. So "/app.js" gains ?v=, while "//cdn/x.js", "app.js" and "/app-AbCdEf12.js"
// stay as they are.
TEST(StaticDocumentsTest, StampsOnlyLocalUnhashedScriptsAndStylesheets) {
  struct Case {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {R"(<script src="/app.js">)", R"(<script src="/app.js?v=abc123abc123">)"},
      {R"(<link href="/s/site.css">)", R"(<link href="/s/site.css?v=abc123abc123">)"},
      {R"(<script src="/app-AbCdEf12.js">)", R"(<script src="/app-AbCdEf12.js">)"},
      {R"(<script src="app.js">)", R"(<script src="app.js">)"},
      {R"(<script src="//cdn/x.js">)", R"(<script src="//cdn/x.js">)"},
      {R"(<script src="/x.js?y=1">)", R"(<script src="/x.js?y=1">)"},
      {R"(<script src='/x.js'>)", R"(<script src='/x.js'>)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(WithStampedAssets(c.in, "abc123abc123"), c.out);
    // An empty stamp switches stamping off, even for references that would qualify.
    EXPECT_EQ(WithStampedAssets(c.in, ""), c.in);
  }
}

TEST(StaticDocumentsTest, StampCoversScriptsAndStylesOnly) {
  // A tree without scripts or stylesheets: the SHA-256 of nothing.
  EXPECT_EQ(AssetStamp(*webui::Tree::FromFiles({{"index.html", "x"}})), "e3b0c44298fc");
  // Trees a and b differ in the page and the image but share a.js, so their stamps agree; c
  // differs from a only in a.js, which has to change the stamp.
  auto a = webui::Tree::FromFiles({{"index.html", "x"}, {"a.js", "1"}, {"b.svg", "1"}});
  auto b = webui::Tree::FromFiles({{"index.html", "y"}, {"a.js", "1"}, {"b.svg", "2"}});
  auto c = webui::Tree::FromFiles({{"index.html", "x"}, {"a.js", "2"}, {"b.svg", "1"}});
  EXPECT_EQ(AssetStamp(*a), AssetStamp(*b));
  EXPECT_NE(AssetStamp(*a), AssetStamp(*c));
  EXPECT_EQ(AssetStamp(*a).size(), 12u);
}

// Against kIndex, the icon, the inline script and the modulepreload link are gone, viewport and
// robots are added, and the title moves ahead of the colours. "/app.js" carries no stamp, because
// stamping is a separate step.
TEST(StaticDocumentsTest, SignInDocumentKeepsTheApplicationAndItsColours) {
  EXPECT_EQ(LoginDocument(kIndex),
            "<!doctype html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<meta name=\"robots\" content=\"noindex, nofollow\">\n<title>Kalvento</title>\n"
            "<meta name=\"theme-color\" content=\"#eef2e9\">\n"
            "<meta name=\"color-scheme\" content=\"light\">\n"
            "<script type=\"module\" crossorigin src=\"/assets/index-BmSvCg4Y.js\"></script>\n"
            "<link rel=\"stylesheet\" crossorigin href=\"/assets/index-Dk11Lif9.css\">\n"
            "<script src=\"/app.js\"></script>\n"
            "</head>\n<body>\n<div id=\"app\"></div>\n</body>\n</html>\n");
}

TEST(StaticHandlerConstructionTest, RefusesATreeWithoutIndex) {
  // The second entry is a null pointer: it is refused with the same message as a tree that lacks
  // the page, and not dereferenced.
  for (auto tree :
       {webui::Tree::FromFiles({{"app.js", ""}}), std::shared_ptr<const webui::Tree>()}) {
    auto h = NewStaticHandler(tree, nullptr);
    ASSERT_FALSE(h.has_value());
    EXPECT_EQ(h.error().Message(),
              "httpapi: the web bundle has no index.html; run `cmake --build build --target "
              "webui` first");
  }
}

TEST(ChooseCodingTest, TakesTheBestStoredFormTheHeaderAccepts) {
  constexpr StoredForms kBoth{.gzip = true, .brotli = true};
  constexpr StoredForms kGzipOnly{.gzip = true, .brotli = false};
  struct Case {
    std::string_view name;
    std::string_view header;
    StoredForms stored;
    Coding want;
  } cases[] = {
      {"absent header", "", kBoth, Coding::kIdentity},
      {"blank header", " \t", kBoth, Coding::kIdentity},
      {"browser list", "gzip, deflate, br, zstd", kBoth, Coding::kBrotli},
      {"brotli not stored", "gzip, deflate, br", kGzipOnly, Coding::kGzip},
      {"nothing stored", "gzip, br", {}, Coding::kIdentity},
      {"higher q wins", "br;q=0.5, gzip;q=0.8", kBoth, Coding::kGzip},
      {"equal q prefers brotli", "gzip;q=0.7, br;q=0.7", kBoth, Coding::kBrotli},
      {"q=0 refuses", "br;q=0, gzip", kBoth, Coding::kGzip},
      {"q=0.000 refuses", "br;q=0.000, gzip;Q=0", kBoth, Coding::kIdentity},
      {"case and spaces", " BR ; q = 1.0 , GZip", kBoth, Coding::kBrotli},
      {"x-gzip", "x-gzip", kBoth, Coding::kGzip},
      {"star covers unnamed", "*", kBoth, Coding::kBrotli},
      {"star with a refusal", "*;q=0.5, br;q=0", kBoth, Coding::kGzip},
      {"star refused", "*;q=0", kBoth, Coding::kIdentity},
      {"identity only", "identity", kBoth, Coding::kIdentity},
      {"identity preferred", "identity;q=1, br;q=0.5", kBoth, Coding::kIdentity},
      {"identity refused", "identity;q=0, gzip;q=0.1", kBoth, Coding::kGzip},
      {"unknown codings only", "deflate, compress", kBoth, Coding::kIdentity},
      {"malformed q skipped", "br;q=2, gzip;q=0.5", kBoth, Coding::kGzip},
      {"malformed q digits", "br;q=0.5x, br;q=, br;q, br;level=1", kBoth, Coding::kIdentity},
      {"empty members", ",,, gzip ,,", kBoth, Coding::kGzip},
  };
  // With "*;q=0.5, br;q=0" the star covers gzip but not the refused brotli, so gzip wins. A member
  // with a malformed weight is dropped whole: "br;q=2, gzip;q=0.5" leaves only gzip. Identity is
  // also the result when nothing acceptable remains, even for "*;q=0".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChooseCoding(c.header, c.stored), c.want);
  }
}

TEST_F(StaticHandlerTest, SendsTheAcceptedFormAndKeepsHashedFilesForAYear) {
  // The stored forms are distinct plain texts and not compressed data, so the body shows which
  // file was sent. Curl is not asked to decompress and passes the bytes through.
  TestServer server(Options(webui::Tree::FromFiles({
      {"index.html", std::string(kIndex)},
      {"app.js", "plain app"},
      {"app.js.gz", "gzip app"},
      {"assets/index-BmSvCg4Y.js", "plain entry"},
      {"assets/index-BmSvCg4Y.js.gz", "gzip entry"},
      {"assets/index-BmSvCg4Y.js.br", "brotli entry"},
      {"assets/jost-latin-Ab_cD-9z.woff2", "font"},
  })));
  // 365 days of 86400 seconds make 31536000.
  constexpr std::string_view kYear = "public, max-age=31536000, immutable";
  struct Case {
    std::string_view name;
    std::string_view args;
    std::string_view path;
    std::string_view body;
    std::optional<std::string> encoding;
    std::optional<std::string> vary;
    std::string_view cache;
  } cases[] = {
      {"brotli", "-H 'Accept-Encoding: gzip, br'", "/assets/index-BmSvCg4Y.js", "brotli entry",
       "br", "Accept-Encoding", kYear},
      {"gzip", "-H 'Accept-Encoding: gzip, br;q=0'", "/assets/index-BmSvCg4Y.js", "gzip entry",
       "gzip", "Accept-Encoding", kYear},
      {"two header lines", "-H 'Accept-Encoding: identity;q=0.1' -H 'Accept-Encoding: gzip'",
       "/assets/index-BmSvCg4Y.js", "gzip entry", "gzip", "Accept-Encoding", kYear},
      {"no header", "", "/assets/index-BmSvCg4Y.js", "plain entry", std::nullopt, "Accept-Encoding",
       kYear},
      {"identity", "-H 'Accept-Encoding: identity'", "/assets/index-BmSvCg4Y.js", "plain entry",
       std::nullopt, "Accept-Encoding", kYear},
      {"unhashed file", "-H 'Accept-Encoding: br, gzip'", "/app.js", "gzip app", "gzip",
       "Accept-Encoding", "no-cache"},
      {"stored form by name", "-H 'Accept-Encoding: br'", "/app.js.gz", "gzip app", std::nullopt,
       std::nullopt, "no-cache"},
      {"hashed file without forms", "-H 'Accept-Encoding: br'", "/assets/jost-latin-Ab_cD-9z.woff2",
       "font", std::nullopt, std::nullopt, kYear},
  };
  // Two Accept-Encoding lines count as one list, so gzip beats identity;q=0.1. The plain form
  // still varies when other forms exist, whereas "/app.js.gz" asked for by name is a file of its
  // own, without encoding or Vary.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a = Curl(server, c.args, c.path);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, c.body);
    // The length is that of the form sent: 12 for "brotli entry", not the 11 of "plain entry".
    EXPECT_EQ(a.Field("content-length"), std::to_string(c.body.size()));
    EXPECT_EQ(a.Field("content-encoding"), c.encoding);
    EXPECT_EQ(a.Field("vary"), c.vary);
    EXPECT_EQ(a.Field("cache-control"), c.cache);
  }
  // The documents stay revalidated whatever the client accepts.
  const auto root = Curl(server, "-H 'Accept-Encoding: br'", "/");
  ASSERT_TRUE(root.ok);
  EXPECT_EQ(root.Field("cache-control"), "no-store");
  EXPECT_EQ(root.Field("content-encoding"), std::nullopt);
}

TEST(ClipPathTest, ReplacesControlsAndCutsAtACharacterBoundary) {
  // Each "é" takes two bytes in UTF-8, so this is 600 bytes long and the limit of 120 bytes falls
  // after 60 characters. With an "a" in front, the 60th would end at byte 121 and is left out
  // whole.
  std::string e300;
  for (int i = 0; i < 300; ++i) e300 += "\u00e9";
  std::string e60;
  for (int i = 0; i < 60; ++i) e60 += "\u00e9";
  EXPECT_EQ(ClipPath(e300), e60 + "\u2026");
  EXPECT_EQ(ClipPath("a" + e300).size(), 119u + 3u);  // 59 "é" after "a", then "…"
  EXPECT_EQ(ClipPath("/api/v1/x\ty\x7f"), "/api/v1/x?y?");
  // Exactly 120 bytes are within the limit and get no ellipsis.
  EXPECT_EQ(ClipPath(std::string(120, 'a')), std::string(120, 'a'));
}

TEST(WriteAPINotFoundTest, NamesTheClippedPath) {
  httpx::ResponseRecorder rec;
  httpx::Request r;
  r.method = "GET";
  // Ends in a tab to show that the answer uses the clipped path: the tab becomes "?", while the
  // bytes of "é" are not taken for control characters.
  r.url.path = "/api/v1/\u00e9\t";
  WriteAPINotFound(rec, r);
  EXPECT_EQ(rec.code(), 404);
  EXPECT_THAT(rec.body(), HasSubstr(R"("code":"resource.not_found")"));
  EXPECT_THAT(rec.body(), HasSubstr("\"path\":\"/api/v1/\u00e9?\""));
}

}  // namespace
}  // namespace kalvento::httpapi::webstatic
