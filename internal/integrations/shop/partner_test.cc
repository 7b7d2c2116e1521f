/*
 * Exercises the shop partner client end to end against an in-process test platform, whose request
 * log and replaceable answers let a test check both what was sent and how a reply is read. The
 * fixture builds a small shop on a hand-moved clock; a test then changes options, installs an
 * answer or advances the clock before it calls the client. Failures are checked by fault code and,
 * in several tests, by the wrapped cause as well. The last suite needs no platform and checks the
 * status transition rule directly.
 */
#include "internal/integrations/shop/partner.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "internal/integrations/shop/partner_test_support.h"
#include "internal/integrations/shop/shoptest/platform.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/platform/logx/logx.h"

namespace kalvento::integrations::shop::partnerclienttest {
namespace {

namespace orders = domain::orders;
using partnertest::HasCode;
using shoptest::Logged;
using shoptest::Override;
using shoptest::Platform;
using std::chrono::seconds;

const ctx::Context kBackground = ctx::Background();

class PartnerClientTest : public partnertest::PlatformTest {
 protected:
  // Returned by value, so a test can spoil its options without touching those of another client on
  // the same platform.
  PartnerOptions Options() const { return platform_.ClientOptions(); }
  const tenant::ID& Owner() const { return owner_; }
};

// Each case starts from working options and spoils them through its change function, so the
// expected code belongs to that change.
TEST_F(PartnerClientTest, NewPartnerRefusesWhatCannotWork) {
  struct Case {
    std::string name;
    std::function<void(PartnerOptions&)> change;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"blank key", [](PartnerOptions& o) { o.api_key = ossl::SecretBytes("  \t"); },
       "partner.not_configured"},
      {"blank key before a missing clock",
       [](PartnerOptions& o) {
         // Two faults at once: the expected code is the key's, not the internal.error a missing
         // clock gives by itself, which pins that the key is checked first.
         o.api_key = ossl::SecretBytes();
         o.now = nullptr;
       },
       "partner.not_configured"},
      {"no clock", [](PartnerOptions& o) { o.now = nullptr; }, "internal.error"},
      {"plain http", [](PartnerOptions& o) { o.base_url = "http://partner.shop.test/api"; },
       "partner.not_configured"},
      {"user info", [](PartnerOptions& o) { o.base_url = "https://user:pw@partner.shop.test/api"; },
       "partner.not_configured"},
      {"no host", [](PartnerOptions& o) { o.base_url = "https:///api"; }, "partner.not_configured"},
      {"not a URL", [](PartnerOptions& o) { o.base_url = "https://bad host/%zz"; },
       "partner.not_configured"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PartnerOptions o = Options();
    c.change(o);
    auto p = NewPartner(std::move(o));
    // Must be an ASSERT: the next line reads p.error(), which makes sense only on a failed result.
    ASSERT_FALSE(p);
    EXPECT_TRUE(apperr::HasCode(p.error(), *apperr::ParseCode(c.code))) << p.error().Message();
  }
  // An empty pharmacy is outside the table because only the refusal is pinned here, not its code.
  PartnerOptions o = Options();
  o.pharmacy = tenant::ID();
  auto p = NewPartner(std::move(o));
  ASSERT_FALSE(p);
}

TEST_F(PartnerClientTest, DefaultsAndRedaction) {
  auto p = Client();
  ASSERT_TRUE(p);
  // Goes through PartsFor, because the cache belongs to the assembled parts and not to the bare
  // client that Client() returns.
  EXPECT_EQ(partnertest::PartsFor(Options()).cache->list_window(), seconds(120));
  EXPECT_EQ(p->version().String(), "1.11");
  EXPECT_TRUE(p->version().SellsPostage());
  std::ostringstream os;
  os << *p;
  EXPECT_EQ(os.str().find(shoptest::kKey), std::string::npos) << os.str();
  EXPECT_NE(os.str().find("[redacted]"), std::string::npos);
  EXPECT_EQ(APIKey("secret").String(), "[redacted]");
  // The encoded form keeps its JSON quotes, so the key type has to encode as a string and not
  // merely print redacted.
  EXPECT_EQ(*jsonx::Encode(APIKey("secret")), R"("[redacted]")");
}

TEST_F(PartnerClientTest, RequestsKeepThePrefixAndCarryTheKey) {
  PartnerOptions o = Options();
  // Surrounding blanks and two trailing slashes must both vanish: the logged path below has to be
  // exactly the prefix followed by /orders.
  o.base_url = "  " + platform_.BaseURL() + "//  ";
  auto p = partnertest::ClientFor(std::move(o));
  ASSERT_TRUE(p);
  auto probe = p->Probe(kBackground, Owner());
  ASSERT_TRUE(probe) << probe.error().Message();
  // The small shop holds three orders while the probe asks for a page of one, so the 3 has to come
  // from the reported total and not from counting rows.
  EXPECT_EQ(*probe, (Probe{3, true}));
  const auto log = platform_.Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, std::string(shoptest::kPrefix) + "/orders");
  EXPECT_EQ(log[0].query, "page=1&pageSize=1");
  EXPECT_EQ(log[0].header.Get("Api-Key"), shoptest::kKey);
  EXPECT_EQ(log[0].header.Get("Accept"), "application/json");
  EXPECT_FALSE(log[0].header.Has("Content-Type"));
}

// Checks the mapping twice: the table pins the literal code for a status, then a few statuses go
// through a real probe, which must end in the same code FaultFor gives.
TEST_F(PartnerClientTest, StatusesMapToFaults) {
  struct Case {
    int status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {400, "partner.key_rejected"},
      {401, "partner.key_rejected"},
      {403, "partner.forbidden"},
      {404, "partner.unexpected_response"},
      {302, "partner.unexpected_response"},
      {101, "partner.unexpected_response"},
      {500, "partner.upstream"},
      {503, "partner.upstream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_TRUE(apperr::HasCode(FaultFor(c.status), *apperr::ParseCode(c.code)));
  }
  auto p = Client();
  for (const int status : {401, 404, 503}) {
    SCOPED_TRACE(status);
    AnswerWith({.status = status});
    auto r = p->Probe(kBackground, Owner());
    EXPECT_TRUE(HasCode(r, FaultFor(status).code()));
  }
  PartnerOptions wrong = Options();
  wrong.api_key = ossl::SecretBytes("another-key");
  // Removes the 503 answer left by the loop. Otherwise the probe would get that override instead
  // of the platform's own reply to a wrong key.
  platform_.SetHook(nullptr);
  EXPECT_TRUE(HasCode(partnertest::ClientFor(wrong)->Probe(kBackground, Owner()),
                      apperr::Code("partner.key_rejected")));
}

TEST_F(PartnerClientTest, RedirectIsNeverFollowed) {
  // Uses the platform's own port, so a client that followed the redirect would arrive here again
  // and leave a second entry in the log.
  const std::string elsewhere =
      "https://other.shop.test:" + std::to_string(platform_.port()) + "/steal";
  platform_.SetHook([&](const Logged& r) -> std::optional<Override> {
    // A followed request would be answered normally rather than redirected again, which keeps a
    // failure to one extra entry instead of a loop.
    if (r.host.starts_with("other.")) return std::nullopt;
    return Override{.status = 302, .headers = {{"Location", elsewhere}}, .body = ""};
  });
  auto r = Client()->Probe(kBackground, Owner());
  EXPECT_TRUE(HasCode(r, apperr::Code("partner.unexpected_response")));
  const auto log = platform_.Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].host.starts_with("partner.shop.test"));
}

TEST_F(PartnerClientTest, EnvelopeIsChecked) {
  auto p = Client();
  struct Case {
    std::string name;
    std::string body;
    bool ok;
  };
  // Well-formed JSON with a data member, 19 bytes longer than kMaxAnswerBytes once the wrapper is
  // counted, so size is the sole reason to refuse it.
  const std::string big = R"({"data":{"pad":")" + std::string(kMaxAnswerBytes, 'x') + "\"}}";
  const std::vector<Case> cases = {
      {"no data", R"({"meta":{}})", false},    {"not an object", R"([{"data":1}])", false},
      {"not JSON", "<html>", false},           {"over 4 MiB", big, false},
      {"null data", R"({"data":null})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerWith(c.body);
    // A sentinel: a null data member counts as success but must leave the caller's target as it
    // was.
    jsonx::Value target = jsonx::Value::String("untouched");
    auto r = p->Call(kBackground, "GET", "/orders", nullptr, nullptr, &target);
    EXPECT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(target, jsonx::Value::String("untouched"));
    } else {
      EXPECT_TRUE(HasCode(r, apperr::Code("partner.unexpected_response")));
      EXPECT_TRUE(errs::Is(r.error(), kErrRefused));
    }
  }
}

// A foreign and an empty pharmacy share one code but differ in cause: the foreign one wraps
// kErrForeignPharmacy, the empty one has none. Both are refused before any request leaves, as the
// empty log shows.
TEST_F(PartnerClientTest, EveryOperationChecksThePharmacy) {
  auto p = Client();
  auto foreign = p->Probe(kBackground, tenant::MustParse("apotheke-nord"));
  ASSERT_TRUE(HasCode(foreign, apperr::Code("tenant.unknown")));
  EXPECT_TRUE(errs::Is(foreign.error(), kErrForeignPharmacy));
  auto empty = p->Products(kBackground, tenant::ID());
  ASSERT_TRUE(HasCode(empty, apperr::Code("tenant.unknown")));
  EXPECT_FALSE(apperr::From(empty.error())->cause());
  EXPECT_TRUE(platform_.Requests().empty());
}

TEST_F(PartnerClientTest, EndedContextIsReturnedAsItIs) {
  // The answer takes 3000 ms against a 200 ms deadline, so the deadline ends the call by a wide
  // margin.
  AnswerWith({.delay = std::chrono::milliseconds(3000)});
  auto [c, cancel] = ctx::WithTimeout(kBackground, std::chrono::milliseconds(200));
  auto r = Client()->Probe(c, Owner());
  cancel();
  ASSERT_FALSE(r);
  EXPECT_TRUE(errs::Is(r.error(), ctx::kDeadlineExceeded)) << r.error().Message();
  // The context's error must come back without an application fault around it, so callers can tell
  // their own deadline from a partner failure.
  EXPECT_FALSE(apperr::From(r.error()));
}

TEST_F(PartnerClientTest, PublicOnlyTransportNeverConnectsToLoopback) {
  PartnerOptions o = Options();
  o.http = platform_.PublicOnlyTransport();
  auto r = partnertest::ClientFor(o)->Probe(kBackground, Owner());
  ASSERT_TRUE(HasCode(r, apperr::Code("partner.unreachable")));
  EXPECT_TRUE(errs::Is(r.error(), kErrUnreachable));
  // The default transport is the guarded one too.
  o.http = nullptr;
  // A literal loopback address needs no name lookup, so the refusal cannot come from a host name
  // that fails to resolve.
  o.base_url = "https://127.0.0.1:" + std::to_string(platform_.port()) + "/partner-api/v1";
  EXPECT_TRUE(HasCode(partnertest::ClientFor(o)->Probe(kBackground, Owner()),
                      apperr::Code("partner.unreachable")));
  // Covers both attempts: neither reached the platform.
  EXPECT_TRUE(platform_.Requests().empty());
}

TEST_F(PartnerClientTest, RefusalHoldsTheLedger) {
  // Needs a platform of its own, since the fixture's is already built when the test body runs and
  // the limit is set through the options. It shares clock_, so advancing that moves both sides.
  shoptest::PlatformOptions small = partnertest::SmallShop(clock_);
  small.rate_limit = 2;
  Platform platform(small);
  auto p = partnertest::ClientFor(platform.ClientOptions());
  ASSERT_TRUE(p->Probe(kBackground, Owner()));
  ASSERT_TRUE(p->Probe(kBackground, Owner()));
  const auto bundles = p->rate().Bundles(clock_.Now());
  ASSERT_EQ(bundles.size(), 1u);
  EXPECT_EQ(bundles[0].remaining, 0);
  clock_.Advance(seconds(30));
  auto r = p->Probe(kBackground, Owner());
  ASSERT_TRUE(HasCode(r, apperr::Code("partner.rate_limited")));
  EXPECT_EQ(platform.Requests().back().header.Get("Api-Key"), shoptest::kKey);
  // Thirty seconds have passed since the allowance of two was used up and thirty remain, so the
  // wait is counted down from a 60 second window and not restarted by the refusal.
  EXPECT_EQ(p->rate().Gap(clock_.Now()), seconds(30));
}

TEST_F(PartnerClientTest, KeyNeverReachesTheLog) {
  // Installed before the client is made, so lines logged during construction are captured too.
  logx::ScopedDefaultCapture capture;
  auto p = Client();
  AnswerWith({.status = 401});
  auto r = p->Probe(kBackground, Owner());
  ASSERT_FALSE(r);
  logx::Default().Info("partner answer", "client", p->String(), "error", r.error().Message());
  PartnerOptions o = Options();
  // Produces the second kind of failure, a connection that is never made, whose message is built
  // without any answer from the platform.
  o.http = platform_.PublicOnlyTransport();
  auto unreachable = partnertest::ClientFor(o)->Probe(kBackground, Owner());
  ASSERT_FALSE(unreachable);
  logx::Default().Info("partner answer", "error", unreachable.error().Message());
  const auto lines = capture.Lines();
  // Without this the loop below would pass on an empty capture and prove nothing.
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find(shoptest::kKey), std::string::npos) << line;
  }
}

TEST_F(PartnerClientTest, PlatformListsByStatusPageAndChange) {
  auto p = Client();
  // Returns the order numbers of one page followed by a summary entry, so a single comparison
  // checks both rows and pagination.
  const auto list = [&](urlx::Values q) {
    jsonx::Value data;
    auto r = p->Call(kBackground, "GET", "/orders", &q, nullptr, &data);
    EXPECT_TRUE(r) << r.error().Message();
    std::vector<std::string> numbers;
    for (const jsonx::Value& o : data.Find("orders")->array()) {
      numbers.push_back(o.Find("orderNumber")->text());
      EXPECT_TRUE(o.Find("items")->array().empty());
    }
    const jsonx::Value* pagination = data.Find("meta")->Find("pagination");
    numbers.push_back("total=" + pagination->Find("total")->text() +
                      " pages=" + pagination->Find("pageCount")->text());
    return numbers;
  };
  // Three orders at two a page make two pages, and the second holds just the third order. Its
  // number carries a slash, a space and an umlaut, which must survive the listing.
  EXPECT_EQ(list({{"page", {"2"}}, {"pageSize", {"2"}}}),
            (std::vector<std::string>{"A/102 ü", "total=3 pages=2"}));
  EXPECT_EQ(list({{"reservationStatus", {"inprocess"}}}),
            (std::vector<std::string>{"A-101", "total=1 pages=1"}));

  // Separates the coming change from the seeded orders. The clock then stands still, so
  // updatedSince equals the moment of the write and the bound has to be inclusive for A-100 to
  // appear.
  clock_.Advance(std::chrono::minutes(5));
  ASSERT_TRUE(p->WriteReservationStatus(kBackground, "A-100", orders::kStatusManufactured));
  EXPECT_EQ(list({{"updatedSince", {clock::FormatRFC3339(clock_.Now())}}}),
            (std::vector<std::string>{"A-100", "total=1 pages=1"}));
  // A-100 was the only confirmed order, so its old list is now empty, and an empty result reports
  // zero pages rather than one.
  EXPECT_EQ(list({{"reservationStatus", {"confirmed"}}}),
            (std::vector<std::string>{"total=0 pages=0"}));
}

// Canceled and delivered orders stay put, canceled even against itself, while complete may still
// move to pickup ready. An unrecognised status may be left but not entered; none may stay none but
// is refused as a target from new.
TEST(PartnerTransitionTest, Rule) {
  struct Case {
    orders::Status from;
    orders::Status to;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {orders::kStatusComplete, orders::kStatusPickupReady, true},
      {orders::kStatusOnHoldOther, orders::kStatusNew, true},
      {orders::kStatusCanceled, orders::kStatusNew, false},
      {orders::kStatusCanceled, orders::kStatusCanceled, false},
      {orders::kStatusDelivered, orders::kStatusConfirmed, false},
      {orders::kStatusPickupReady, orders::kStatusCanceled, true},
      {orders::kStatusNone, orders::kStatusNone, true},
      {orders::kStatusUnrecognised, orders::kStatusNew, true},
      {orders::kStatusNew, orders::kStatusUnrecognised, false},
      {orders::kStatusNew, orders::kStatusNone, false},
      {orders::kStatusConfirmed, orders::kStatusInProcess, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from.code()) + "->" + std::to_string(c.to.code()));
    auto r = RefusePartnerTransition(PartnerVersion(), c.from, c.to);
    EXPECT_EQ(r.has_value(), c.allowed);
    if (!c.allowed) {
      EXPECT_TRUE(HasCode(r, apperr::Code("partner.transition_refused")));
      EXPECT_TRUE(errs::Is(r.error(), kErrTransitionRefused));
    }
  }
}

}  // namespace
}  // namespace kalvento::integrations::shop::partnerclienttest
