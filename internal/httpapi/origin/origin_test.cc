/*
 * Drives the guard through tables of requests and checks whether the wrapped handler ran. Check
 * walks a table and has Serve build a fresh request, middleware and recorder per case, so no state
 * passes from one case to the next. The first test fixes a plain https canonical URL and varies
 * method and headers; the second varies the canonical URL, including none at all.
 */
#include "internal/httpapi/origin/origin.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "internal/platform/httpx/recorder.h"

namespace kalvento::httpapi::origin {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Outcome {
  // Set only by the wrapped handler, so it tells a call that reached it from a mere status code.
  bool passed = false;
  int code = 0;
  std::string body;
};

Outcome Serve(const std::optional<urlx::URL>& canonical, std::string method,
              const Headers& headers) {
  httpx::Request r;
  r.method = std::move(method);
  r.url.path = "/api/v1/orders";
  // Add keeps an earlier value of the same name, which the cases with a repeated header depend on.
  for (const auto& [k, v] : headers) r.header.Add(k, v);
  Outcome out;
  httpx::Handler h = Guard(canonical)([&](httpx::ResponseWriter& w, httpx::Request&) {
    out.passed = true;
    w.WriteHeader(204);
  });
  httpx::ResponseRecorder rec;
  h(rec, r);
  out.code = rec.code();
  out.body = rec.body();
  return out;
}

struct Case {
  const char* name;
  std::string method;
  Headers headers;
  bool want_pass;
};

void Check(const std::optional<urlx::URL>& canonical, std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = Serve(canonical, c.method, c.headers);
    EXPECT_EQ(out.passed, c.want_pass);
    // A request let through is judged by passed alone, while a refusal must also carry the 403
    // status and the error code in its body.
    if (!c.want_pass) {
      EXPECT_EQ(out.code, 403);
      EXPECT_NE(out.body.find(R"("code":"authz.untrusted_origin")"), std::string::npos);
    }
  }
}

TEST(GuardTest, DecidesByOriginAndFetchSite) {
  // The lower-case get row shows that methods are compared with case: it is not exempt like GET,
  // so its foreign origin is refused. The row with both headers has a matching Origin beside a
  // cross-site fetch site and passes, as the second header is not read.
  const Case cases[] = {
      {"canonical origin", "POST", {{"Origin", "https://apotheke.example"}}, true},
      {"upper case with default port", "POST", {{"Origin", "HTTPS://APOTHEKE.Example:443"}}, true},
      {"path of a slash alone", "POST", {{"Origin", "https://apotheke.example/"}}, true},
      {"surrounding space", "DELETE", {{"Origin", "  https://apotheke.example "}}, true},
      {"other host", "POST", {{"Origin", "https://evil.example"}}, false},
      {"other scheme", "POST", {{"Origin", "http://apotheke.example"}}, false},
      {"other port", "POST", {{"Origin", "https://apotheke.example:8443"}}, false},
      {"null", "POST", {{"Origin", "null"}}, false},
      {"empty", "POST", {{"Origin", ""}}, false},
      {"path", "POST", {{"Origin", "https://apotheke.example/app"}}, false},
      {"query", "POST", {{"Origin", "https://apotheke.example?x=1"}}, false},
      {"bare question mark", "POST", {{"Origin", "https://apotheke.example/?"}}, false},
      {"fragment", "POST", {{"Origin", "https://apotheke.example#top"}}, false},
      {"user information", "POST", {{"Origin", "https://me@apotheke.example"}}, false},
      {"not a URL", "POST", {{"Origin", "apotheke.example"}}, false},
      {"two origins",
       "POST",
       {{"Origin", "https://apotheke.example"}, {"Origin", "https://apotheke.example"}},
       false},
      {"desktop shell scheme, any host", "POST", {{"Origin", "KALVENTO://whatever"}}, true},
      {"desktop shell host, any scheme", "POST", {{"Origin", "http://Kalvento.Localhost"}}, true},
      {"no headers at all", "POST", {}, true},
      {"fetch site same-origin", "PUT", {{"Sec-Fetch-Site", " Same-Origin "}}, true},
      {"fetch site none", "PATCH", {{"Sec-Fetch-Site", "none"}}, true},
      {"fetch site same-site", "POST", {{"Sec-Fetch-Site", "same-site"}}, false},
      {"fetch site cross-site", "POST", {{"Sec-Fetch-Site", "cross-site"}}, false},
      {"fetch site empty", "POST", {{"Sec-Fetch-Site", ""}}, false},
      {"fetch site twice",
       "POST",
       {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Site", "same-origin"}},
       false},
      {"origin decides over fetch site",
       "POST",
       {{"Origin", "https://apotheke.example"}, {"Sec-Fetch-Site", "cross-site"}},
       true},
      {"GET passes whatever it carries",
       "GET",
       {{"Origin", "https://evil.example"}, {"Origin", "null"}},
       true},
      {"HEAD passes", "HEAD", {{"Sec-Fetch-Site", "cross-site"}}, true},
      {"OPTIONS passes", "OPTIONS", {{"Origin", "https://evil.example"}}, true},
      {"lower-case get is guarded", "get", {{"Origin", "https://evil.example"}}, false},
  };
  Check(urlx::Parse("https://apotheke.example").value(), cases);
}

TEST(GuardTest, CanonicalPortsAndMissingURL) {
  const Case with_port[] = {
      {"explicit port matches", "POST", {{"Origin", "http://apotheke.local:8080"}}, true},
      {"port 80 is another port", "POST", {{"Origin", "http://apotheke.local:80"}}, false},
  };
  // The upper-case scheme and the path drop out, leaving scheme http and host apotheke.local:8080.
  // Port 80 is cut from the second row's origin, so it no longer has a port to match 8080.
  Check(urlx::Parse("HTTP://Apotheke.Local:8080/app/").value(), with_port);

  const Case http_default[] = {
      {"default port written", "POST", {{"Origin", "http://apotheke.local:80"}}, true},
      {"default port left out", "POST", {{"Origin", "http://apotheke.local"}}, true},
  };
  // Here the canonical side loses its written port 80, so both spellings of the origin meet it.
  Check(urlx::Parse("http://apotheke.local:80").value(), http_default);

  const Case without[] = {
      {"any foreign origin", "POST", {{"Origin", "https://apotheke.example"}}, false},
      {"desktop shell", "POST", {{"Origin", "kalvento://app"}}, true},
      {"no origin", "POST", {}, true},
  };
  Check(std::nullopt, without);
  // A relative URL has no scheme or host, so its origin string is empty and the same table must
  // hold as with no URL.
  Check(urlx::Parse("/relative").value(), without);
}

}  // namespace
}  // namespace kalvento::httpapi::origin
