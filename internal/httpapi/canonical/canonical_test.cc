/*
 * Runs requests through HostRedirect and checks that each is either passed on or answered with a
 * redirect. Serve builds the request, calls the middleware once and collects the result in an
 * Outcome. The next handler answers 204, so a passed request cannot be mistaken for a 301.
 */
#include "internal/httpapi/canonical/canonical.h"

#include <gtest/gtest.h>

#include "internal/platform/httpx/recorder.h"

namespace kalvento::httpapi::canonical {
namespace {

struct Outcome {
  bool passed = false;
  int code = 0;
  std::string location;
  std::string cache_control;
};

Outcome Serve(const std::optional<urlx::URL>& canonical, std::string_view host,
              std::string_view target) {
  httpx::Request r;
  r.method = "GET";
  r.host = std::string(host);
  r.target = std::string(target);
  // The redirect is built from the parsed url and the raw target is not consulted, so the path and
  // query must be filled in here.
  r.url = httpx::ParseTarget(target).value();
  Outcome out;
  httpx::Handler h = HostRedirect(canonical)([&](httpx::ResponseWriter& w, httpx::Request&) {
    out.passed = true;
    w.WriteHeader(204);
  });
  httpx::ResponseRecorder rec;
  h(rec, r);
  out.code = rec.code();
  out.location = rec.result_header().Get("Location");
  out.cache_control = rec.result_header().Get("Cache-Control");
  return out;
}

TEST(HostRedirectTest, SendsTheWwwHostToTheCanonicalOrigin) {
  const std::optional<urlx::URL> canonical = urlx::Parse("https://apotheke.example:8443").value();
  struct Case {
    const char* name;
    std::optional<urlx::URL> canonical;
    std::string host;
    std::string target;
    std::string want_location;  // "" when the request passes
  };
  const Case cases[] = {
      {"escaped path and query", canonical, "www.apotheke.example:8443",
       "/caf%C3%A9%20bar/x?q=1&r=a%20b",
       "https://apotheke.example:8443/caf%C3%A9%20bar/x?q=1&r=a%20b"},
      {"host case ignored", canonical, "WWW.Apotheke.EXAMPLE:8443", "/",
       "https://apotheke.example:8443/"},
      {"bare question mark dropped", canonical, "www.apotheke.example:8443", "/orders?",
       "https://apotheke.example:8443/orders"},
      {"non-ASCII host case ignored", urlx::Parse("https://\xc3\xa4potheke.example").value(),
       "WWW.\xc3\x84POTHEKE.example", "/", "https://\xc3\xa4potheke.example/"},
      {"ASCII host against a non-ASCII canonical one",
       urlx::Parse("https://\xc3\xa4potheke.example").value(), "www.apotheke.example", "/", ""},
      {"canonical host itself", canonical, "apotheke.example:8443", "/orders", ""},
      {"port must match too", canonical, "www.apotheke.example", "/orders", ""},
      {"no canonical URL", std::nullopt, "www.apotheke.example:8443", "/orders", ""},
      {"canonical URL without host", urlx::Parse("/just/a/path").value(), "www.", "/orders", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome out = Serve(c.canonical, c.host, c.target);
    // An empty want_location marks a row that must pass, so the redirect checks below are skipped.
    if (c.want_location.empty()) {
      EXPECT_TRUE(out.passed);
      EXPECT_EQ(out.code, 204);
      continue;
    }
    EXPECT_FALSE(out.passed);
    EXPECT_EQ(out.code, 301);
    EXPECT_EQ(out.location, c.want_location);
    EXPECT_EQ(out.cache_control, "no-store");
  }
}

}  // namespace
}  // namespace kalvento::httpapi::canonical
