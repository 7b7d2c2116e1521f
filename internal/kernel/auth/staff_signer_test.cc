#include "internal/kernel/auth/staff_signer.h"

#include <gtest/gtest.h>

#include "internal/kernel/auth/auth_test_support.h"
#include "internal/kernel/auth/errors.h"
#include "internal/kernel/auth/labels.h"
#include "internal/kernel/auth/token_text.h"

namespace kalvento::auth {
namespace {

using fixtures::CauseOf;
using fixtures::CodeOf;
using fixtures::FakeClock;
using fixtures::kFarFuture;
using fixtures::kKey;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr std::int64_t kStart = 1700000000;
const tenant::ID kWest = tenant::MustParse("west");

clock::Instant Seconds(std::int64_t s) { return clock::Instant(seconds(s)); }

StaffSigner MakeStaffSigner(const FakeClock& clock) {
  auto s = NewStaffSigner(kKey, {WithStaffClock(clock.Func())});
  EXPECT_TRUE(s) << s.error().Message();
  return *s;
}

std::string StationPayload(std::int64_t issued, std::int64_t expires, std::string_view account,
                           std::string_view pharmacy, int version = 1) {
  std::string p(1, static_cast<char>(version));
  internal::AppendUint64(p, static_cast<std::uint64_t>(issued));
  internal::AppendUint64(p, static_cast<std::uint64_t>(expires));
  p.push_back(static_cast<char>(account.size()));
  p += account;
  p.push_back(static_cast<char>(pharmacy.size()));
  p += pharmacy;
  return p;
}
std::string SignedStation(std::string_view payload) {
  return internal::SignToken(kStationPrefix, kKey, labels::kStation, payload);
}

// Computed with `openssl dgst -sha256 -hmac` over the station label, a zero
// byte and the payload text.
constexpr std::string_view kKnownStationToken =
    "kvt1.AQAAAABlU_EAAAAAAGVUKUAFYW5uYTEEZGVtbw.6uarPSyQdk9a_NQsILz2iUfi36ptPh9LOAt6zObO_Ns";

TEST(StaffSignerTest, KnownAnswerAndDemoPharmacy) {
  FakeClock clock(Seconds(kStart) + std::chrono::milliseconds(400));
  StaffSigner signer = MakeStaffSigner(clock);
  EXPECT_EQ(signer.TTL(), hours(4));
  auto token = signer.Issue({"anna1", tenant::Demo()});
  ASSERT_TRUE(token) << token.error().Message();
  EXPECT_EQ(*token, kKnownStationToken);
  auto session = signer.Verify(*token);
  ASSERT_TRUE(session) << session.error().Message();
  EXPECT_EQ(session->account_id, "anna1");
  EXPECT_EQ(session->tenant, tenant::Demo());
  EXPECT_EQ(session->issued_at, Seconds(kStart));
  EXPECT_EQ(session->expires_at, Seconds(kStart) + hours(4));
  EXPECT_TRUE(session->BindsTenant(tenant::Demo()));
  EXPECT_FALSE(session->BindsTenant(kWest));
  EXPECT_FALSE(session->BindsTenant(tenant::ID()));
  StaffSession platform = *session;
  platform.tenant = tenant::Platform();
  EXPECT_FALSE(platform.BindsTenant(tenant::Platform()));

  clock.Set(Seconds(kStart) + hours(4) - std::chrono::milliseconds(1));
  EXPECT_TRUE(signer.Verify(*token));
  clock.Set(Seconds(kStart) + hours(4));
  auto expired = signer.Verify(*token);
  EXPECT_EQ(CodeOf(expired.error()), "auth.session_expired");
  EXPECT_TRUE(errs::Is(expired.error(), kErrSessionExpired));
}

TEST(StaffSignerTest, IssueRefusals) {
  FakeClock clock(Seconds(kStart));
  StaffSigner signer = MakeStaffSigner(clock);
  struct Case {
    std::string name;
    StaffIdentity identity;
    std::chrono::nanoseconds lifetime;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {"59 minutes",
       {"a", kWest},
       minutes(59),
       "station lifetime 59m0s is outside [1h0m0s, 24h0m0s]"},
      {"24 h and 1 s",
       {"a", kWest},
       hours(24) + seconds(1),
       "station lifetime 24h0m1s is outside [1h0m0s, 24h0m0s]"},
      {"1 hour", {"a", kWest}, hours(1), ""},
      {"24 hours", {"a", kWest}, hours(24), ""},
      {"no account", {"", kWest}, hours(1), "no account"},
      {"64 bytes", {std::string(64, 'a'), kWest}, hours(1), ""},
      {"65 bytes", {std::string(65, 'a'), kWest}, hours(1), "account id is 65 bytes, at most 64"},
      {"no pharmacy",
       {"a", tenant::ID()},
       hours(1),
       "tenant: invalid identifier: empty tenant scope"},
      {"platform",
       {"a", tenant::Platform()},
       hours(1),
       "a station belongs to a pharmacy, not to the platform"},
      {"identity before lifetime", {"", kWest}, minutes(1), "no account"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto token = signer.IssueFor(c.identity, c.lifetime);
    if (c.message.empty()) {
      ASSERT_TRUE(token) << token.error().Message();
      EXPECT_EQ(signer.Verify(*token)->expires_at, Seconds(kStart) + c.lifetime);
      continue;
    }
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().Message(), "auth: unusable session signer: " + c.message);
    EXPECT_TRUE(errs::Is(token.error(), kErrUnusableSigner));
  }
  auto short_key = NewStaffSigner("short");
  EXPECT_EQ(short_key.error().Message(),
            "auth: unusable session signer: signing key is 5 bytes, at least 32 required");
  EXPECT_EQ(NewStaffSigner(kKey, {WithStaffClock(nullptr)}).error().Message(),
            "auth: unusable session signer: no clock");
}

TEST(StaffSignerTest, VerifyRefusals) {
  FakeClock clock(Seconds(kStart));
  StaffSigner signer = MakeStaffSigner(clock);
  const std::string good = SignedStation(StationPayload(kStart, kStart + 3600, "anna1", "west"));
  std::string changed = good;
  changed[8] = changed[8] == 'A' ? 'B' : 'A';
  const std::string full = StationPayload(kStart, kStart + 3600, "anna1", "west");
  struct Case {
    std::string name;
    std::string token;
    std::string reason;  // empty: accepted
  };
  const Case cases[] = {
      {"good", good, ""},
      {"session token", "kv1." + good.substr(5), "wrong station token prefix"},
      {"missing signature", "kvt1.abc", "missing payload or signature"},
      {"malformed signature", good + "x", "malformed signature"},
      {"malformed payload", "kvt1.a/b." + good.substr(good.rfind('.') + 1), "malformed payload"},
      {"changed", changed, "signature does not verify"},
      {"too short", SignedStation(full.substr(0, 18)), "payload too short"},
      {"version", SignedStation(StationPayload(kStart, kStart + 60, "a", "west", 2)),
       "unknown payload version"},
      {"truncated account", SignedStation(full.substr(0, 20)), "truncated account id"},
      {"trailing", SignedStation(full + "x"), "truncated or trailing pharmacy"},
      {"platform", SignedStation(StationPayload(kStart, kStart + 60, "a", "__platform__")),
       "pharmacy does not parse"},
      {"empty pharmacy", SignedStation(StationPayload(kStart, kStart + 60, "a", "")),
       "pharmacy does not parse"},
      {"empty account", SignedStation(StationPayload(kStart, kStart + 60, "", "west")),
       "empty account id"},
      {"61 s ahead", SignedStation(StationPayload(kStart + 61, kStart + 3600, "a", "west")),
       "issued in the future"},
      {"60 s ahead", SignedStation(StationPayload(kStart + 60, kStart + 3600, "a", "west")), ""},
      {"expires first", SignedStation(StationPayload(kStart, kStart - 1, "a", "west")),
       "expires before it was issued"},
      {"24 h", SignedStation(StationPayload(kStart, kStart + 86400, "a", "west")), ""},
      {"24 h and 1 s", SignedStation(StationPayload(kStart, kStart + 86401, "a", "west")),
       "station lifetime exceeds the absolute maximum"},
      // Seconds no instant holds.
      {"beyond the last instant",
       SignedStation(StationPayload(kFarFuture, kFarFuture + 3600, "a", "west")),
       "issued in the future"},
      {"extreme times", SignedStation(StationPayload(INT64_MIN, INT64_MAX, "a", "west")),
       "station lifetime exceeds the absolute maximum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fixtures::RefusalReason(signer.Verify(c.token)), c.reason);
  }
  EXPECT_EQ(
      CodeOf(signer.Verify(SignedStation(StationPayload(INT64_MIN, INT64_MIN + 3600, "a", "west")))
                 .error()),
      "auth.session_expired");
}

}  // namespace
}  // namespace kalvento::auth
