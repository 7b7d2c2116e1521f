/*
 * Drives the update checker against an in-process update service that publishes signed manifests
 * or scripted answers and records the requests it receives. A test changes the options the service
 * hands out, runs one check and compares the state or the error text. The recorded requests then
 * show what was sent, or that nothing was. Further tests cover the decoding of the built-in key.
 */
#include "internal/integrations/updates/updates.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/integrations/updates/updatestest/update_service.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/protocols/updateprotocol/updateprotocol_test_support.h"

namespace kalvento::integrations::updates {
namespace updates_test {

using updatestest::UpdateService;

class CheckerTest : public ::testing::Test {
 protected:
  errs::Result<State> Check(const Options& o, std::int64_t seen = 0) {
    // Builds a new Checker each time, so nothing can carry over from one check to the next except
    // what the service holds.
    return Checker(o).Check(ctx::Background(), seen);
  }
  UpdateService service_;
};

TEST_F(CheckerTest, ReportsTheVerifiedRelease) {
  service_.Publish(UpdateService::Release(42, "1.4.0"));
  auto got = Check(service_.CheckerOptions());
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  // Compares the whole state, so the release time has to arrive from the manifest too.
  EXPECT_EQ(*got, (State{true, "1.4.0", 42, updateprotocol::fixtures::kReleasedAt}));

  const auto requests = service_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/v1/updates/manifest");
  // The members are sorted by name when encoded, which is why channel stands before platform
  // although it is set second.
  EXPECT_EQ(requests[0].query, "channel=stable&platform=linux-amd64");
  EXPECT_EQ(requests[0].header.Get("Accept"), "application/json");
  EXPECT_FALSE(requests[0].header.Has("Authorization"));
}

TEST_F(CheckerTest, Availability) {
  struct Case {
    const char* name;
    std::string running;
    std::int64_t seen;
    std::int64_t number;
    std::string version;
    bool available;
  };
  // Version and number must both move forward. With seen = 7, manifest 7 is not offered although
  // 1.4.0 is above 1.3.0, while manifest 8 is. Pre-release numbers compare as numbers, so rc.10 is
  // above rc.9, and "dev" does not parse as a version and is offered nothing.
  const Case cases[] = {
      {"newer release", "1.3.0", 0, 42, "1.4.0", true},
      {"the running version", "1.4.0", 0, 42, "1.4.0", false},
      {"a downgrade", "1.5.0", 0, 42, "1.4.0", false},
      {"release after its pre-release", "1.4.0-rc.2", 0, 42, "1.4.0", true},
      {"rc.10 after rc.9", "1.4.0-rc.9", 0, 42, "1.4.0-rc.10", true},
      {"a development build", "dev", 0, 42, "1.4.0", false},
      {"number already seen", "1.3.0", 7, 7, "1.4.0", false},
      {"number above seen", "1.3.0", 7, 8, "1.4.0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.Publish(UpdateService::Release(c.number, c.version));
    Options o = service_.CheckerOptions();
    o.running = c.running;
    auto got = Check(o, c.seen);
    // A release that is not offered is still a successful check, and its version and number are
    // reported all the same.
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->available, c.available);
    EXPECT_EQ(got->version, c.version);
    EXPECT_EQ(got->number, c.number);
  }
}

TEST_F(CheckerTest, Refusals) {
  // Signed with the key the checker accepts, so the 503 case can fail only because of the status.
  const updateprotocol::SignedManifest valid = UpdateService::SignWith(
      ossl::SecretBytes(std::string(32, '\x5a')), UpdateService::Release(42, "1.4.0"));
  const std::string valid_body = *jsonx::Encode(valid);
  std::string cut_body = valid_body;
  // The closing brace is removed and a long "pad" member added before a new one. The full text is
  // valid JSON, but it is longer than kMaxAnswerBytes, so the part that gets read ends inside the
  // padding and does not decode.
  cut_body.pop_back();
  cut_body += R"(,"pad":")" + std::string(kMaxAnswerBytes, 'x') + "\"}";

  struct Case {
    const char* name;
    std::function<void(UpdateService&)> serve;
    std::int64_t seen;
    // The sentinel is compared with errs::Is, because the stale and invalid-message errors carry
    // further text around it.
    errs::Error sentinel;  // absent: only the text is compared
    std::string text;
  };
  const Case cases[] = {
      {"503 with a valid manifest",
       [&](UpdateService& s) { s.Answer(503, valid_body); },
       0,
       {},
       "updates: the update service answered 503"},
      {"302",
       [](UpdateService& s) { s.Answer(302, ""); },
       0,
       {},
       "updates: the update service answered 302"},
      {"signed with another key",
       [](UpdateService& s) {
         // The manifest and its signature are well formed; only the signing key differs from the
         // one the checker holds.
         s.PublishSigned(UpdateService::SignWith(ossl::SecretBytes(std::string(32, '\x07')),
                                                 UpdateService::Release(42, "1.4.0")));
       },
       0, updateprotocol::kErrSignatureInvalid, "protocol: signature does not verify"},
      {"older than seen", [](UpdateService& s) { s.Publish(UpdateService::Release(6, "1.4.0")); },
       7, updateprotocol::kErrStale,
       "protocol: manifest is older than one already seen: manifest 6, already seen 7"},
      {"not JSON", [](UpdateService& s) { s.Answer(200, "<html>Wartung</html>"); }, 0,
       updateprotocol::kErrInvalidMessage, "protocol: invalid message: the answer is no manifest"},
      {"cut at the answer limit", [&](UpdateService& s) { s.Answer(200, cut_body); }, 0,
       updateprotocol::kErrInvalidMessage, "protocol: invalid message: the answer is no manifest"},
      {"signed but invalid",
       [](UpdateService& s) {
         updateprotocol::Manifest m = UpdateService::Release(42, "1.4.0");
         // The manifest is properly signed, so this shows that its contents are checked as well
         // and a good signature does not excuse an http download address.
         m.url = "http://downloads.example.org/k.tar.gz";
         s.Publish(m);
       },
       0, updateprotocol::kErrInvalidMessage,
       R"(protocol: invalid message: url must be https, got "http")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces what the service answered for the previous case, as all cases share one service.
    c.serve(service_);
    auto got = Check(service_.CheckerOptions(), c.seen);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.text);
    if (c.sentinel) {
      EXPECT_TRUE(errs::Is(got.error(), c.sentinel)) << got.error().Message();
    }
  }
  // The service was asked each time: the refusals come from its answers.
  EXPECT_EQ(service_.Requests().size(), std::size(cases));
}

TEST_F(CheckerTest, RequestAddressAndHeaders) {
  service_.Publish(UpdateService::Release(42, "1.4.0"));
  struct Case {
    const char* name;
    std::string base;  // appended to the origin
    std::string token;
    std::string path;
    std::string query;
  };
  // All trailing slashes are removed before the manifest path is added, so "//" leaves nothing and
  // "/mirror/" becomes "/mirror". In the last case platform=darwin-arm64 is replaced by the
  // checker's own value, while both x members survive in their order.
  const Case cases[] = {
      {"bare origin", "", "", "/api/v1/updates/manifest", "channel=stable&platform=linux-amd64"},
      {"trailing slashes", "//", "", "/api/v1/updates/manifest",
       "channel=stable&platform=linux-amd64"},
      {"path prefix", "/mirror/", "", "/mirror/api/v1/updates/manifest",
       "channel=stable&platform=linux-amd64"},
      {"base query kept, our members replaced", "?x=1&platform=darwin-arm64&x=2", "tok en",
       "/api/v1/updates/manifest", "channel=stable&platform=linux-amd64&x=1&x=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = service_.CheckerOptions();
    o.base_url = service_.Origin() + c.base;
    o.token = c.token;
    // The service keeps the requests of earlier cases, so each case checks for exactly one more.
    const std::size_t before = service_.Requests().size();
    auto got = Check(o);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    const auto requests = service_.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().path, c.path);
    EXPECT_EQ(requests.back().query, c.query);
    EXPECT_EQ(requests.back().header.Has("Authorization"), !c.token.empty());
    if (!c.token.empty()) {
      // The token is sent as given, with its space intact.
      EXPECT_EQ(requests.back().header.Get("Authorization"), "Bearer tok en");
    }
  }
}

TEST_F(CheckerTest, NothingIsSentWithoutKeyAddressOrHttps) {
  service_.Publish(UpdateService::Release(42, "1.4.0"));
  // Keeps the service's own host and port and changes only the scheme, so the refusal cannot come
  // from an unreachable target.
  const std::string http = "http://" + service_.Origin().substr(std::string("https://").size());
  struct Case {
    const char* name;
    std::function<void(Options&)> change;
    std::string error;  // "" the empty state without error
  };
  // A missing or short key and a blank address count as "not configured" and give the empty state.
  // An address that is set but unusable is an error, with a text that names the reason.
  const Case cases[] = {
      {"no key", [](Options& o) { o.key.clear(); }, ""},
      {"31-byte key", [](Options& o) { o.key.pop_back(); }, ""},
      {"blank address", [](Options& o) { o.base_url = " \t"; }, ""},
      {"http", [&](Options& o) { o.base_url = http; },
       "updates: unusable service address: transport: the target is not HTTPS"},
      {"no host", [](Options& o) { o.base_url = "https:///updates"; },
       "updates: unusable service address: transport: the target URL is unusable"},
      {"unparsable", [&](Options& o) { o.base_url = service_.Origin() + "/%zz"; },
       "updates: unusable service address: parse \"" + service_.Origin() +
           "/%zz\": invalid URL escape \"%zz\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from working options each time, so the one change is what stops the request.
    Options o = service_.CheckerOptions();
    c.change(o);
    auto got = Check(o);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_EQ(*got, State{});
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
  // Checked once after the loop: a request sent by any of the cases would show here.
  EXPECT_TRUE(service_.Requests().empty());
}

TEST(Checker, NoAnswer) {
  UpdateService service;
  service.Publish(UpdateService::Release(42, "1.4.0"));
  Options refused = service.CheckerOptions();
  // Replaces the service's address with a local port where no server is expected, so the
  // connection itself fails.
  refused.base_url = "https://127.0.0.1:1";
  auto got = Checker(refused).Check(ctx::Background(), 0);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "updates: the update service did not answer");

  // The default client refuses a loopback service: it only reaches public
  // addresses.
  Options guarded = service.CheckerOptions();
  // A null client makes the constructor create its own transport in place of the one that the test
  // service supplies.
  guarded.client = nullptr;
  got = Checker(guarded).Check(ctx::Background(), 0);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(errs::Is(got.error(), kErrNoAnswer));

  auto [cancelled, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  // Even with the service's working client, a context cancelled beforehand gives kErrNoAnswer and
  // not the context's own error.
  got = Checker(service.CheckerOptions()).Check(cancelled, 0);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(errs::Is(got.error(), kErrNoAnswer));
  EXPECT_TRUE(service.Requests().empty());
}

TEST(BuiltinKey, DecodesOnlyA32ByteKey) {
  // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters when no padding is
  // added.
  const std::string key43 = encoding::kRawURLBase64.Encode(std::string(32, '\x5a'));
  ASSERT_EQ(key43.size(), 43u);
  struct Case {
    const char* name;
    std::string text;
    bool key;
  };
  // One character less decodes to 31 bytes and one more to 33, so both fail on size. Padding and
  // the "+" of the standard alphabet do not belong to unpadded base64url and are refused even
  // though the key would otherwise fit.
  const Case cases[] = {
      {"43 characters", key43, true},
      {"white space around", " \n" + key43 + "\t ", true},
      {"empty", "", false},
      {"blank", "  ", false},
      {"42 characters", key43.substr(0, 42), false},
      {"44 characters", key43 + "A", false},
      {"padded", key43 + "=", false},
      {"standard alphabet", "+" + key43.substr(1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = DecodeKey(c.text);
    EXPECT_EQ(key.has_value(), c.key);
    if (key) {
      // The result is the raw bytes, not the text, whatever white space surrounded it.
      EXPECT_EQ(*key, std::string(32, '\x5a'));
    }
  }
  // Whatever the build set, the built-in key is none or a usable key.
  const auto builtin = BuiltinKey();
  EXPECT_TRUE(!builtin || builtin->size() == 32);
}

}  // namespace updates_test
}  // namespace kalvento::integrations::updates
