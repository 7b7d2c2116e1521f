// The identity route in front of a paired device's handler and the refusal
// while the server is unbound, over the API's TLS 1.3 server and with the
// TLS facts of other transports.

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/httpapi/network/network_pairing.h"
#include "internal/httpapi/network/network_test_support.h"
#include "internal/httpapi/routes_test_support.h"
#include "internal/platform/httpx/server_test_support.h"

namespace kalvento::httpapi::network {
namespace {

using fixtures::CodeIn;
using fixtures::FaultOf;
using fixtures::ServeHandler;

// A device that meets every identity rule: its generation is 32 lower-case hexadecimal characters,
// and the empty revocation time means it is still enrolled. Tests take a fresh copy and spoil one
// field.
networkpairing::Device Enrolled() {
  return networkpairing::Device{.enrollment_generation = std::string(32, 'd'),
                                .id = "tresen-2",
                                .instance_id = "inst-1",
                                .name = "Tresen 2",
                                .paired_at = {},
                                .revoked_at = {}};
}

// Each case starts from a valid pharmacy and device and changes at most one of the two, so a
// refusal points to that change. The test stops at building the handler; no request is served.
TEST(NetworkIdentityTest, NeedsAVerifiedIdentity) {
  const fixtures::Fixture f;
  const tenant::ID nord = tenant::MustParse("apotheke-nord");
  struct Case {
    const char* name;
    std::function<void(tenant::ID&, networkpairing::Device&)> change;
    bool builds;
  };
  const Case cases[] = {
      {"enrolled device", [](tenant::ID&, networkpairing::Device&) {}, true},
      {"demonstration pharmacy", [](tenant::ID& t, networkpairing::Device&) { t = tenant::Demo(); },
       true},
      {"revoked", [](tenant::ID&, networkpairing::Device& d) { d.revoked_at = clock::Now(); },
       false},
      {"upper-case generation",
       [](tenant::ID&, networkpairing::Device& d) {
         // The length is right and D is a hexadecimal digit, so the upper case alone causes the
         // refusal.
         d.enrollment_generation = std::string(32, 'D');
       },
       false},
      {"platform scope", [](tenant::ID& t, networkpairing::Device&) { t = tenant::Platform(); },
       false},
      {"no tenant", [](tenant::ID& t, networkpairing::Device&) { t = tenant::ID(); }, false},
      {"bad instance id", [](tenant::ID&, networkpairing::Device& d) { d.instance_id = "inst 1"; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tenant::ID t = nord;
    networkpairing::Device d = Enrolled();
    c.change(t, d);
    auto built = WithNetworkDeviceIdentity(fixtures::Reached().handler(), t, f.options, d);
    EXPECT_EQ(built.has_value(), c.builds);
    // The refused cases share one message, so it does not reveal which part of the identity was
    // wrong.
    if (!built) {
      EXPECT_EQ(built.error().Message(), "httpapi: verified network identity is required");
    }
  }
  // Tenant and device are valid here, which leaves the missing handler as the reason for the
  // refusal.
  EXPECT_FALSE(WithNetworkDeviceIdentity(nullptr, nord, f.options, Enrolled()));
}

class NetworkIdentityRoutesTest : public ::testing::Test {
 protected:
  NetworkIdentityRoutesTest() {
    // These are the inputs of the "enrolled device" case above, which builds, so the result is
    // dereferenced without a check.
    handler_ = *WithNetworkDeviceIdentity(reached_.handler(), tenant::MustParse("apotheke-nord"),
                                          f_.options, Enrolled());
  }
  fixtures::Fixture f_;
  fixtures::Reached reached_;
  httpx::Handler handler_;
};

TEST_F(NetworkIdentityRoutesTest, AnswersTheVerifiedIdentityOverTLS13) {
  fixtures::TLSServed served(handler_);
  const fixtures::Served got = served.Do("GET", kNetworkIdentityPath, {}, std::nullopt);
  EXPECT_EQ(got.status, 200);
  // The whole text is compared, so the member order and the closing newline are pinned too.
  EXPECT_EQ(got.body, R"({"tenant":"apotheke-nord","deviceId":"tresen-2","instanceId":"inst-1",)"
                      R"("enrollmentGeneration":"dddddddddddddddddddddddddddddddd"})"
                      "\n");
  EXPECT_EQ(got.header.Get("Cache-Control"), "no-store");
  EXPECT_FALSE(got.header.Get("X-Request-Id").empty());
  EXPECT_EQ(got.header.Get("X-Frame-Options"), "DENY");

  const fixtures::Served head = served.Do("HEAD", kNetworkIdentityPath, {}, std::nullopt);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // The wrong method is refused by the identity route itself and is not handed on to the device's
  // handler, as the call count of 0 below confirms.
  const fixtures::Served post = served.Do("POST", kNetworkIdentityPath, {}, std::string("{}"));
  EXPECT_EQ(FaultOf(post.status, post.body), "405 request.method_not_allowed");
  EXPECT_EQ(post.header.Get("Allow"), "GET, HEAD");
  // Status and body come from two separate requests. With the GET, HEAD and POST above, that makes
  // the five request lines counted at the end.
  EXPECT_EQ(FaultOf(served.Do("GET", "/api/v1/network-setup/identity?x", {}, std::nullopt).status,
                    served.Do("GET", "/api/v1/network-setup/identity?x", {}, std::nullopt).body),
            "403 authz.forbidden");
  EXPECT_EQ(*reached_.calls, 0);
  // The device's own paths are its handler's, the slashed path included.
  EXPECT_EQ(served.Do("GET", "/api/v1/network-setup/identity/", {}, std::nullopt).status, 299);
  // The count moves from 0 to 1, so the 299 came from the device's handler. This sixth request
  // adds no request line because the test's handler writes none.
  EXPECT_EQ(*reached_.calls, 1);
  // Identity requests leave one request line each; the device's handler
  // writes its own.
  EXPECT_EQ(f_.RequestLines().size(), 5u);
}

TEST_F(NetworkIdentityRoutesTest, RefusesABareQuestionMarkAndEscapedPaths) {
  // A bare question mark carries no query text, so a check for a non-empty query would miss it.
  // %69 is the letter i: the second target decodes to the identity path and has to be refused for
  // its written form.
  for (const char* target :
       {"/api/v1/network-setup/identity?", "/api/v1/network-setup/%69dentity"}) {
    const fixtures::Served s = ServeHandler(handler_, "GET", target);
    EXPECT_EQ(FaultOf(s.status, s.body), "403 authz.forbidden") << target;
  }
}

TEST(NetworkIdentityUnpairedTest, TellsAProperlyConnectedWorkstationToPair) {
  fixtures::TLSServed served(RefuseUnpairedNetworkIdentity);
  struct Case {
    const char* method;
    const char* target;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* want;
  };
  // The first case alone is told to pair. An Origin header counts even when empty, and another
  // path gets 403 even over a proper transport, while a wrong method on the right path gets 405.
  const Case cases[] = {
      {"GET", "/api/v1/network-setup/identity", {}, "401 auth.required"},
      {"POST", "/api/v1/network-setup/identity", {}, "405 request.method_not_allowed"},
      {"GET",
       "/api/v1/network-setup/identity",
       {{"Origin", "https://kalvento.example"}},
       "403 authz.forbidden"},
      {"GET", "/api/v1/network-setup/identity", {{"Origin", ""}}, "403 authz.forbidden"},
      {"GET", "/api/v1/network-setup/identity?a=1", {}, "403 authz.forbidden"},
      {"GET", "/api/v1/orders", {}, "403 authz.forbidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    // Comparing with a std::string compares the text of the method, not the two pointers. The POST
    // is the one case that sends a body.
    const fixtures::Served s = served.Do(
        c.method, c.target, c.headers,
        c.method == std::string("POST") ? std::optional<std::string>("{}") : std::nullopt);
    EXPECT_EQ(FaultOf(s.status, s.body), c.want);
  }
  // TLS 1.2 never completes a handshake with the listener, and a request
  // whose facts say TLS 1.2 is refused.
  const auto curl12 =
      httpx::servertest::RunCommand("curl -sk --tls-max 1.2 --max-time 10 https://" +
                                    served.addr() + "/api/v1/network-setup/identity");
  // With -k the certificate cannot be the cause, and without -f curl would exit 0 even on a 403
  // answer, so a non-zero code means that no HTTP answer arrived.
  EXPECT_NE(curl12.exit_code, 0) << curl12.output;
  httpx::Request r = fixtures::MakeRequest("GET", kNetworkIdentityPath);
  // The request goes straight to the function, past the listener, so the check of the TLS version
  // inside the route is what refuses it.
  r.tls = fixtures::TLSFacts("TLSv1.2");
  EXPECT_EQ(CodeIn(ServeHandler(RefuseUnpairedNetworkIdentity, std::move(r)).body),
            "authz.forbidden");
}

}  // namespace
}  // namespace kalvento::httpapi::network
