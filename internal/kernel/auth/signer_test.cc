/*
 * Fixes the behaviour of Signer from both ends: tokens it issues are compared with independently
 * computed ones, and payloads built by hand are signed and offered to Verify. Payload lays out the
 * raw claim bytes and Signed puts a valid MAC over them, so a refusal of such a token comes from
 * the claim checks and not from the signature. A settable FakeClock decides all time checks,
 * mostly around kT0. The later tests cover what a repeated token may skip, how a Session binds
 * version and pharmacy, and how signers derived for a workstation keep their tokens apart from
 * those of other signers.
 */
#include "internal/kernel/auth/signer.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "internal/kernel/auth/activity.h"
#include "internal/kernel/auth/auth_test_support.h"
#include "internal/kernel/auth/errors.h"
#include "internal/kernel/auth/labels.h"
#include "internal/kernel/auth/token_text.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/hmac.h"

namespace kalvento::auth {
namespace {

using fixtures::At;
using fixtures::CauseOf;
using fixtures::CodeOf;
using fixtures::FakeClock;
using fixtures::kFarFuture;
using fixtures::kKey;
using std::chrono::hours;
using std::chrono::seconds;

// The pharmacy the helpers use by default; kSued stands for another, equally valid one wherever a
// binding has to fail.
const tenant::ID kNord = tenant::MustParse("nord");
const tenant::ID kSued = tenant::MustParse("sued");
constexpr std::int64_t kT0 = 1700000000;  // 2023-11-14T22:13:20Z
// An enrollment id is 32 lower-case hex characters; BindingRefusals shows that one character
// fewer, upper case or a non-hex character is refused.
constexpr std::string_view kEnrollment = "00112233445566778899aabbccddeeff";

// The same claims as the default Fields, so a token issued for this identity at kT0 carries the
// bytes of Payload once the expiry is adjusted to the signer's lifetime.
Identity Pharmacist(const tenant::ID& t = kNord) {
  return {"user-1", authz::Scope::kTenant, t, authz::Role::kPharmacist, 7};
}

// The clock goes in front of the caller's options because options apply in order: a test can then
// add its own without repeating the clock.
Signer MakeSigner(const FakeClock& clock, std::vector<SignerOption> options = {}) {
  options.insert(options.begin(), WithClock(clock.Func()));
  auto s = NewSigner(kKey, options);
  EXPECT_TRUE(s) << s.error().Message();
  return *s;
}

clock::Instant Unix(std::int64_t s) { return clock::Instant(seconds(s)); }

// A session payload with every field chosen by the test.
struct Fields {
  // Codes as they stand in the payload: scope 1 is the platform, scope 2 a tenant, and role 2 is
  // the pharmacist. The cases name fields with designated initializers, which C++ accepts only in
  // declaration order, so moving a member here breaks those cases.
  int version = 1, scope = 2, role = 2;
  std::uint64_t session_version = 7;
  std::int64_t issued = kT0, expires = kT0 + 3600;
  std::string subject = "user-1";
  std::string tenant = "nord";
  std::string trailing = "";
};
// Three one-byte codes, three 8-byte numbers and two length-prefixed strings: 3 + 24 + 1 + 1 = 29
// bytes without the text. With "user-1" and "nord" that makes 39 bytes, or 52 base64url
// characters. The default expiry lies one hour after issue, within the allowed lifetime.
std::string Payload(const Fields& f) {
  std::string p;
  p.push_back(static_cast<char>(f.version));
  p.push_back(static_cast<char>(f.scope));
  p.push_back(static_cast<char>(f.role));
  internal::AppendUint64(p, f.session_version);
  // The cast wraps negative seconds modulo 2^64, so even INT64_MIN goes into the payload as eight
  // well-defined bytes.
  internal::AppendUint64(p, static_cast<std::uint64_t>(f.issued));
  internal::AppendUint64(p, static_cast<std::uint64_t>(f.expires));
  // The length is one byte, so 255 is the longest subject that can be written here without the
  // length wrapping; the longest case below stops there.
  p.push_back(static_cast<char>(f.subject.size()));
  p += f.subject;
  p.push_back(static_cast<char>(f.tenant.size()));
  p += f.tenant;
  return p + f.trailing;
}
// Uses the same key and label as the signers from MakeSigner. Without the matching MAC, a
// malformed payload would be refused as a bad signature before its own rule was reached.
std::string Signed(std::string_view payload) {
  return internal::SignToken(kSessionPrefix, kKey, labels::kSession, payload);
}

// Computed with `openssl dgst -sha256 -hmac` over the label, a zero byte and
// the payload text: a change here signs every user out.
constexpr std::string_view kKnownToken =
    "kv1.AQICAAAAAAAAAAcAAAAAZVPxAAAAAABle34ABnVzZXItMQRub3Jk."
    "MGcKK82ndLK-BSzK3_cPNY4bYZ_3cMsstauAsVfb0io";

TEST(SignerTest, KnownAnswerToken) {
  // The 900 ms must vanish: claims hold whole seconds, so the token equals one issued exactly at
  // kT0.
  FakeClock clock(Unix(kT0) + std::chrono::milliseconds(900));
  Signer signer = MakeSigner(clock);
  auto token = signer.Issue(Pharmacist());
  ASSERT_TRUE(token) << token.error().Message();
  EXPECT_EQ(*token, kKnownToken);

  // The fixed text is verified rather than the fresh token, so reading is pinned independently of
  // issuing.
  auto session = signer.Verify(kKnownToken);
  ASSERT_TRUE(session) << session.error().Message();
  EXPECT_EQ(session->subject, "user-1");
  EXPECT_EQ(session->scope, authz::Scope::kTenant);
  EXPECT_EQ(session->tenant, kNord);
  EXPECT_EQ(session->role, authz::Role::kPharmacist);
  EXPECT_EQ(session->version, 7u);
  EXPECT_EQ(session->issued_at, Unix(kT0));
  EXPECT_EQ(session->expires_at, Unix(kT0) + hours(24 * 30));
}

// The lifetime counts from the truncated second: issued at 12:00:00.9, the token starts at
// 12:00:00 and ends exactly 30 days later at 12:00:00, not at 12:00:00.9.
TEST(SignerTest, ExpiryAtTheExactSecond) {
  FakeClock clock(At("2026-03-01T12:00:00.9Z"));
  Signer signer = MakeSigner(clock);
  auto token = signer.Issue(Pharmacist());
  ASSERT_TRUE(token);
  auto session = signer.Verify(*token);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->issued_at, At("2026-03-01T12:00:00Z"));
  EXPECT_EQ(session->expires_at, At("2026-03-31T12:00:00Z"));

  // The expiry is exclusive: one millisecond before it the token is still accepted, at the instant
  // itself it is refused.
  clock.Set(At("2026-03-31T11:59:59.999Z"));
  EXPECT_TRUE(signer.Verify(*token));
  clock.Set(At("2026-03-31T12:00:00Z"));
  auto expired = signer.Verify(*token);
  ASSERT_FALSE(expired);
  EXPECT_EQ(CodeOf(expired.error()), "auth.session_expired");
  EXPECT_TRUE(errs::Is(expired.error(), kErrSessionExpired));
}

TEST(SignerTest, VerifyRefusals) {
  FakeClock clock(Unix(kT0));
  Signer signer = MakeSigner(clock);
  const std::string good = Signed(Payload({}));
  // Everything after "kv1.", still a view into good. Putting another prefix before the unchanged
  // rest shows that the prefix alone causes the refusal.
  const std::string_view body = std::string_view(good).substr(4);
  const std::string mac = good.substr(good.rfind('.') + 1);
  std::string changed = good;
  // Index 6 is the third character of the payload text, after the four of the prefix. Swapping in
  // 'A' or 'B' keeps the text valid base64url, so only the MAC can catch the change.
  changed[6] = changed[6] == 'A' ? 'B' : 'A';
  // 7,776,000 seconds, the longest span between issue and expiry that Verify accepts, whatever
  // lifetime the signer itself was given.
  constexpr std::int64_t k90Days = 90 * 86400;
  struct Case {
    std::string name;
    std::string token;
    std::string reason;  // empty: accepted
  };
  // Boundaries come in pairs, the last accepted value beside the first refused one. A 32-byte MAC
  // is exactly 43 base64url characters, hence the 42 and 44. A payload of 28 bytes is one under
  // the fixed 29; one of 32 bytes passes that floor, but its subject length says 6 while only 4
  // bytes follow. The extreme times lie 2^64 - 1 seconds apart, more than a signed 64-bit
  // difference holds, and must still be refused as too long.
  const Case cases[] = {
      {"good", good, ""},
      {"station prefix", "kvt1." + std::string(body), "wrong format prefix"},
      {"device prefix", "kvd1." + std::string(body), "wrong format prefix"},
      {"no dot", "kv1.abc", "missing payload or signature"},
      {"empty payload", "kv1." + std::string(".") + mac, "missing payload or signature"},
      {"empty mac", "kv1.abc.", "missing payload or signature"},
      {"mac of 42", good.substr(0, good.size() - 1), "malformed signature"},
      {"mac of 44", good + "A", "malformed signature"},
      {"mac with =", good.substr(0, good.size() - 1) + "=", "malformed signature"},
      {"payload with +", "kv1.ab+c." + mac, "malformed payload"},
      {"changed payload", changed, "signature does not verify"},
      {"other key",
       internal::SignToken(kSessionPrefix, fixtures::kOtherKey, labels::kSession, Payload({})),
       "signature does not verify"},
      {"empty payload signed", internal::SignToken("kv1.", kKey, labels::kSession, ""),
       "missing payload or signature"},
      {"too short", Signed(Payload({}).substr(0, 28)), "payload too short"},
      {"version 2", Signed(Payload({.version = 2})), "unknown payload version"},
      {"scope 0", Signed(Payload({.scope = 0})), "unknown scope code"},
      {"scope 3", Signed(Payload({.scope = 3})), "unknown scope code"},
      {"role 0", Signed(Payload({.role = 0})), "unknown role code"},
      {"version zero", Signed(Payload({.session_version = 0})), "session version zero"},
      {"truncated subject", Signed(Payload({}).substr(0, 32)), "truncated subject"},
      {"trailing byte", Signed(Payload({.trailing = "x"})), "truncated or trailing tenant"},
      {"short tenant", Signed(Payload({}).substr(0, Payload({}).size() - 1)),
       "truncated or trailing tenant"},
      {"platform with tenant", Signed(Payload({.scope = 1})), "platform session carries a tenant"},
      {"platform", Signed(Payload({.scope = 1, .tenant = ""})), ""},
      {"platform identifier", Signed(Payload({.tenant = "__platform__"})), "tenant does not parse"},
      {"upper-case tenant", Signed(Payload({.tenant = "Nord"})), "tenant does not parse"},
      {"empty tenant", Signed(Payload({.tenant = ""})), "tenant does not parse"},
      {"demo", Signed(Payload({.tenant = "demo"})), ""},
      {"empty subject", Signed(Payload({.subject = ""})), "empty subject"},
      {"64-byte subject", Signed(Payload({.subject = std::string(64, 's')})), ""},
      {"65-byte subject", Signed(Payload({.subject = std::string(65, 's')})), "subject too long"},
      {"255-byte subject", Signed(Payload({.subject = std::string(255, 's')})), "subject too long"},
      {"60 s ahead", Signed(Payload({.issued = kT0 + 60, .expires = kT0 + 3600})), ""},
      {"61 s ahead", Signed(Payload({.issued = kT0 + 61, .expires = kT0 + 3600})),
       "issued in the future"},
      {"expires at issue", Signed(Payload({.issued = kT0, .expires = kT0})),
       "expires before it was issued"},
      {"90 days", Signed(Payload({.issued = kT0, .expires = kT0 + k90Days})), ""},
      {"90 days and 1 s", Signed(Payload({.issued = kT0, .expires = kT0 + k90Days + 1})),
       "lifetime exceeds the absolute maximum"},
      {"extreme times", Signed(Payload({.issued = INT64_MIN, .expires = INT64_MAX})),
       "lifetime exceeds the absolute maximum"},
      // Seconds no instant holds, an hour apart.
      {"beyond the last instant",
       Signed(Payload({.issued = kFarFuture, .expires = kFarFuture + 3600})),
       "issued in the future"},
      {"expires beyond the last instant", Signed(Payload({.issued = kT0, .expires = kFarFuture})),
       "lifetime exceeds the absolute maximum"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An accepted token gives the empty reason, so good and bad cases share this one comparison.
    EXPECT_EQ(fixtures::RefusalReason(signer.Verify(c.token)), c.reason);
  }
  // Only an hour lies between these two times, so the lifetime rule passes and the token is
  // refused as long expired. This is a different fault from an unreadable token, which is why it
  // stands outside the table.
  EXPECT_EQ(
      CodeOf(signer.Verify(Signed(Payload({.issued = INT64_MIN, .expires = INT64_MIN + 3600})))
                 .error()),
      "auth.session_expired");
  EXPECT_TRUE(errs::Is(signer.Verify(changed).error(), kErrUnreadableToken));
  // A payload text of one character past a whole group cannot be base64url.
  const std::string odd = "AAAAA";
  // Signed by hand because SignToken encodes its payload and could not produce this text. The MAC
  // covers the label, a zero byte and the encoded text, so it verifies here and the refusal comes
  // from the decoding after it.
  const std::string odd_token =
      "kv1." + odd + "." +
      encoding::kRawURLBase64.Encode(
          ossl::HMACSHA256(kKey, std::string(labels::kSession) + std::string(1, '\0') + odd));
  EXPECT_EQ(CauseOf(signer.Verify(odd_token).error()),
            "auth: unreadable session token: payload is not base64url");
}

TEST(SignerTest, IssueRefusals) {
  FakeClock clock(Unix(kT0));
  Signer signer = MakeSigner(clock);
  // Starts from a valid identity and applies one change, so a case breaks a single rule. The
  // platform case, for instance, changes only the scope and thereby leaves "nord" behind as a
  // forbidden tenant.
  const auto with = [](auto change) {
    Identity id = Pharmacist();
    change(id);
    return id;
  };
  struct Case {
    std::string name;
    Identity identity;
    std::string message;
  };
  const Case cases[] = {
      {"empty subject", with([](Identity& i) { i.subject = ""; }), "no subject"},
      {"long subject", with([](Identity& i) { i.subject = std::string(65, 'x'); }),
       "subject is 65 bytes, at most 64"},
      {"role 0", with([](Identity& i) { i.role = static_cast<authz::Role>(0); }),
       "role role(invalid:0) has no wire code"},
      {"version 0", with([](Identity& i) { i.version = 0; }),
       "session version must be greater than zero"},
      {"platform with tenant", with([](Identity& i) { i.scope = authz::Scope::kPlatform; }),
       "a platform session carries no tenant"},
      {"tenant platform", with([](Identity& i) { i.tenant = tenant::Platform(); }),
       "tenant scope holds the platform identifier"},
      {"tenant empty", with([](Identity& i) { i.tenant = tenant::ID(); }),
       "tenant: invalid identifier: empty tenant scope"},
      {"scope unset", with([](Identity& i) { i.scope = authz::Scope::kUnset; }),
       "scope was never set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto token = signer.Issue(c.identity);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().Message(), "auth: unusable session signer: " + c.message);
    EXPECT_TRUE(errs::Is(token.error(), kErrUnusableSigner));
    // A refusal to issue carries no application fault, unlike the refusals of Verify, which have
    // codes such as auth.session_expired.
    EXPECT_FALSE(apperr::From(token.error()));
  }
  auto subject64 = signer.Issue(with([](Identity& i) { i.subject = std::string(64, 'x'); }));
  EXPECT_TRUE(subject64);
  auto empty_tenant = signer.Issue(with([](Identity& i) { i.tenant = tenant::ID(); }));
  // The error answers to two sentinels: kErrUnusableSigner, checked in the table, and the tenant
  // package's own cause, which must stay reachable underneath.
  EXPECT_TRUE(errs::Is(empty_tenant.error(), tenant::kErrInvalidIdentifier));
  auto platform = signer.Issue({"console-1", authz::Scope::kPlatform, {}, authz::Role::kAdmin, 1});
  ASSERT_TRUE(platform);
  // The platform session is issued with an empty tenant, yet it binds the platform identifier: the
  // scope decides here, not the stored tenant.
  EXPECT_TRUE(signer.Verify(*platform)->BindsTenant(tenant::Platform()));
}

TEST(SignerTest, Construction) {
  // One byte below kMinKeySize; the message names both the actual and the required length.
  auto short_key = NewSigner(std::string(31, 'k'));
  ASSERT_FALSE(short_key);
  EXPECT_EQ(short_key.error().Message(),
            "auth: unusable session signer: signing key is 31 bytes, at least 32 required");
  struct Case {
    std::string name;
    std::vector<SignerOption> options;
    std::string message;  // empty: accepted
  };
  // The last case breaks two rules at once. Only the clock's message may appear, since
  // construction stops at the first failing option.
  const Case cases[] = {
      {"zero lifetime", {WithLifetime(seconds(0))}, "lifetime 0s is not positive"},
      {"negative lifetime", {WithLifetime(seconds(-1))}, "lifetime -1s is not positive"},
      {"over 90 days",
       {WithLifetime(hours(24 * 90) + seconds(1))},
       "lifetime 2160h0m1s exceeds the absolute maximum 2160h0m0s"},
      {"90 days", {WithLifetime(hours(24 * 90))}, ""},
      {"no clock", {WithClock(nullptr)}, "no clock"},
      {"first failure wins", {WithClock(nullptr), WithLifetime(seconds(0))}, "no clock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto signer = NewSigner(kKey, c.options);
    if (c.message.empty()) {
      EXPECT_TRUE(signer);
      continue;
    }
    ASSERT_FALSE(signer);
    EXPECT_EQ(signer.error().Message(), "auth: unusable session signer: " + c.message);
  }
  EXPECT_EQ(NewSigner(kKey)->Lifetime(), hours(24 * 30));
  // The signer keeps its own copy of the key.
  std::string key(kKey);
  FakeClock clock(Unix(kT0));
  auto signer = NewSigner(key, {WithClock(clock.Func())});
  // Flips one bit of the caller's buffer after construction. A signer that merely kept the view
  // would now produce another MAC than the known token's.
  key[0] ^= 1;
  EXPECT_EQ(*signer->Issue(Pharmacist()), kKnownToken);
}

// A repeat of a token is not opened again on this thread; everything that
// depends on the moment or on the key is still decided on every call.
TEST(SignerTest, RepeatedTokensAreCheckedAsTheFirstTime) {
  FakeClock clock(Unix(kT0));
  Signer signer = MakeSigner(clock, {WithLifetime(hours(1))});
  const std::string token = *signer.Issue(Pharmacist());
  // The first round opens the token, the second meets one this thread has already verified; claims
  // and activity key must come out the same both times.
  for (int i = 0; i < 2; ++i) {
    auto verified = signer.VerifyWithActivityKey(token);
    ASSERT_TRUE(verified) << verified.error().Message();
    EXPECT_EQ(verified->session.subject, "user-1");
    EXPECT_EQ(verified->session.tenant, kNord);
    EXPECT_EQ(verified->session.expires_at, Unix(kT0 + 3600));
    EXPECT_EQ(verified->activity_key, ActivityKey(token));
  }

  // The same claims under a changed byte, which keeps the MAC (and so the
  // memo's slot): refused, not taken for the kept token, wherever the byte
  // lies before the MAC (near the start, in the middle, just before it).
  for (const std::size_t at : {std::size_t{6}, token.size() / 2, token.size() - 45}) {
    std::string altered = token;
    altered[at] = altered[at] == 'A' ? 'B' : 'A';
    EXPECT_EQ(CauseOf(signer.Verify(altered).error()),
              "auth: unreadable session token: signature does not verify")
        << at;
  }

  // Another key (a rotation) refuses what this one verified; a signer made
  // anew with the same key accepts it.
  Signer rotated = *NewSigner(std::string(32, 'r'), {WithClock(clock.Func())});
  EXPECT_EQ(CauseOf(rotated.Verify(token).error()),
            "auth: unreadable session token: signature does not verify");
  // This signer has the default 30-day lifetime, while the token was issued for one hour. The
  // lifetime setting shapes only the tokens a signer issues, not those it accepts.
  EXPECT_TRUE(MakeSigner(clock).Verify(token));

  // The clock is read each time.
  clock.Set(Unix(kT0 - 61));
  EXPECT_EQ(CauseOf(signer.Verify(token).error()),
            "auth: unreadable session token: issued in the future");
  clock.Set(Unix(kT0 + 3599));
  EXPECT_TRUE(signer.Verify(token));
  clock.Set(Unix(kT0 + 3600));
  auto expired = signer.VerifyWithActivityKey(token);
  ASSERT_FALSE(expired);
  EXPECT_EQ(CodeOf(expired.error()), "auth.session_expired");
}

TEST(SessionTest, VersionAndTenantBinding) {
  // Members are set by position; the two empty braces are the issue and expiry times, which play
  // no part in the version and tenant checks.
  Session tenant_session{"u", authz::Scope::kTenant, kNord, authz::Role::kAdmin, 3, {}, {}};
  Session platform_session{"u", authz::Scope::kPlatform, {}, authz::Role::kAdmin, 3, {}, {}};
  EXPECT_TRUE(tenant_session.MatchesVersion(3));
  EXPECT_FALSE(tenant_session.MatchesVersion(4));
  EXPECT_TRUE(tenant_session.RequireVersion(3));
  auto revoked = tenant_session.RequireVersion(4);
  ASSERT_FALSE(revoked);
  EXPECT_EQ(CodeOf(revoked.error()), "auth.session_invalidated");
  EXPECT_TRUE(errs::Is(revoked.error(), kErrSessionRevoked));
  // Both sides are 0 and thus equal, but 0 means no version and must match nothing, not even
  // itself.
  Session zero = tenant_session;
  zero.version = 0;
  EXPECT_FALSE(zero.MatchesVersion(0));

  EXPECT_TRUE(tenant_session.BindsTenant(kNord));
  EXPECT_FALSE(tenant_session.BindsTenant(kSued));
  EXPECT_FALSE(tenant_session.BindsTenant(tenant::ID()));
  EXPECT_FALSE(tenant_session.BindsTenant(tenant::Platform()));
  EXPECT_TRUE(platform_session.BindsTenant(tenant::Platform()));
  EXPECT_FALSE(platform_session.BindsTenant(kNord));
  // The tenant is still "nord". Without a scope the session binds nothing, so a
  // default-constructed scope can never open a pharmacy by its tenant field alone.
  Session unset = tenant_session;
  unset.scope = authz::Scope::kUnset;
  EXPECT_FALSE(unset.BindsTenant(kNord));
}

// The device key, computed with `openssl dgst -sha256 -hmac` over the
// device-key label, a zero byte, "nord", a zero byte, "ws-1", the
// enrollment separator and the enrollment id.
constexpr std::string_view kEnrollmentKeyHex =
    "f60140614c53ea7464e6d7fd159411847cda15208651ecdd6cef4b172875abee";

TEST(DeviceSignerTest, KeyAndLabelsAreFixed) {
  FakeClock clock(Unix(kT0));
  Signer device = *MakeSigner(clock).ForEnrollment(kNord, "ws-1", kEnrollment);
  auto token = device.Issue(Pharmacist());
  ASSERT_TRUE(token);
  ASSERT_TRUE(token->starts_with("kvd1."));
  const std::size_t dot = token->rfind('.');
  // Skips the five characters of "kvd1." and stops before the dot. The text stays encoded because
  // the MAC is taken over the encoded form.
  const std::string payload_text = token->substr(5, dot - 5);
  const std::string key = *encoding::DecodeHex(kEnrollmentKeyHex);
  // The derived key cannot be read from the signer, so it is checked through its effect: the MAC
  // made with the fixed key must equal the token's. A change in the derivation or in the session
  // label breaks the match and would make issued workstation tokens unverifiable.
  EXPECT_EQ(token->substr(dot + 1),
            encoding::kRawURLBase64.Encode(ossl::HMACSHA256(
                key, std::string(labels::kDeviceSession) + std::string(1, '\0') + payload_text)));
  // Nonce, then the session layout.
  const std::string payload = *encoding::kRawURLBase64.DecodeStrict(payload_text);
  // 32 bytes of nonce and 29 fixed bytes of the session layout give 61; the subject and tenant
  // text bring it to 71.
  EXPECT_EQ(payload.size(), 61u + 6 + 4);
  // Behind the nonce the bytes are those of an installation token. The expiry is 30 days out
  // because the derived signer takes over its parent's default lifetime.
  EXPECT_EQ(payload.substr(32), Payload({.expires = kT0 + 30 * 86400}));
}

TEST(DeviceSignerTest, BindingRefusals) {
  FakeClock clock(Unix(kT0));
  Signer parent = MakeSigner(clock);
  // Already bound, so deriving from it again is refused in the last case: bindings do not nest.
  Signer device = *parent.ForDevice(kNord, "ws-1");
  struct Case {
    std::string name;
    errs::Result<Signer> result;
  };
  const Case cases[] = {
      {"upper-case enrollment",
       parent.ForEnrollment(kNord, "ws-1", "00112233445566778899AABBCCDDEEFF")},
      {"31 characters", parent.ForEnrollment(kNord, "ws-1", kEnrollment.substr(1))},
      {"not hex", parent.ForEnrollment(kNord, "ws-1", "0011223344556677889xaabbccddeeff")},
      {"device id with space", parent.ForDevice(kNord, "ws 1")},
      {"device id of 129 bytes", parent.ForDevice(kNord, std::string(129, 'd'))},
      {"empty device id", parent.ForDevice(kNord, "")},
      {"non-ASCII device id", parent.ForDevice(kNord, "ws-\xc3\xa4")},
      {"platform", parent.ForDevice(tenant::Platform(), "ws-1")},
      {"no tenant", parent.ForDevice(tenant::ID(), "ws-1")},
      {"bound parent", device.ForDevice(kNord, "ws-2")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result);
    // Compares with the sentinel itself, not through errs::Is: these refusals carry no detail,
    // unlike those of NewSigner and Issue.
    EXPECT_EQ(c.result.error(), kErrUnusableSigner);
  }
  // The accepted edge for both rules: 128 bytes is the longest device id, and '~' is the highest
  // printable ASCII character.
  EXPECT_TRUE(parent.ForDevice(kNord, std::string(128, '~')));
  EXPECT_TRUE(parent.ForDevice(tenant::Demo(), "ws-1"));

  // A bound signer issues only for its own pharmacy; another pharmacy and the platform scope are
  // both refused, even though the parent would accept either identity.
  EXPECT_EQ(device.Issue(Pharmacist(kSued)).error(), kErrUnusableSigner);
  EXPECT_EQ(device.Issue({"c", authz::Scope::kPlatform, {}, authz::Role::kAdmin, 1}).error(),
            kErrUnusableSigner);
  EXPECT_EQ(device.DeviceTenant(), kNord);
  EXPECT_EQ(device.Lifetime(), parent.Lifetime());
}

TEST(DeviceSignerTest, TokensVerifyOnlyUnderTheirBinding) {
  FakeClock clock(Unix(kT0));
  Signer parent = MakeSigner(clock, {WithLifetime(hours(8))});
  Signer device = *parent.ForEnrollment(kNord, "ws-1", kEnrollment);
  auto first = device.Issue(Pharmacist());
  auto second = device.Issue(Pharmacist());
  ASSERT_TRUE(first && second);
  // Same claims and same frozen clock, so only the random nonce can make the two tokens differ.
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(device.Verify(*first));
  EXPECT_TRUE(device.Verify(*second));
  EXPECT_EQ(device.Verify(*first)->expires_at, Unix(kT0) + hours(8));
  // Derivation depends on its inputs alone, with no state kept from the first call, so a signer
  // derived afresh accepts the earlier token.
  auto again = parent.ForEnrollment(kNord, "ws-1", kEnrollment);
  EXPECT_TRUE(again->Verify(*first));

  struct Case {
    std::string name;
    Signer verifier;
    std::string reason;
  };
  // Changing any one input of the derivation gives another key, hence a failed signature. The
  // parent fails earlier, at the prefix, before any MAC is compared.
  const Case cases[] = {
      {"other enrollment", *parent.ForEnrollment(kNord, "ws-1", "ffeeddccbbaa99887766554433221100"),
       "signature does not verify"},
      {"other device", *parent.ForEnrollment(kNord, "ws-2", kEnrollment),
       "signature does not verify"},
      {"no enrollment", *parent.ForDevice(kNord, "ws-1"), "signature does not verify"},
      {"other pharmacy", *parent.ForEnrollment(kSued, "ws-1", kEnrollment),
       "signature does not verify"},
      {"installation signer", parent, "wrong format prefix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = c.verifier.Verify(*first);
    ASSERT_FALSE(session);
    EXPECT_EQ(CauseOf(session.error()), "auth: unreadable session token: " + c.reason);
  }
  auto plain = parent.Issue(Pharmacist());
  EXPECT_EQ(CauseOf(device.Verify(*plain).error()),
            "auth: unreadable session token: wrong format prefix");

  // Well signed under the device key, but for another pharmacy, or without
  // a nonce.
  const std::string key = *encoding::DecodeHex(kEnrollmentKeyHex);
  const std::string nonce(32, 'n');
  auto foreign = device.Verify(internal::SignToken(
      kDeviceSessionPrefix, key, labels::kDeviceSession, nonce + Payload({.tenant = "sued"})));
  ASSERT_FALSE(foreign);
  // The bare sentinel without a reason, in contrast to the missing nonce below, whose cause spells
  // one out.
  EXPECT_EQ(foreign.error(), kErrUnreadableToken);
  auto platform =
      device.Verify(internal::SignToken(kDeviceSessionPrefix, key, labels::kDeviceSession,
                                        nonce + Payload({.scope = 1, .tenant = ""})));
  EXPECT_EQ(platform.error(), kErrUnreadableToken);
  // 31 bytes, one short of the nonce, so the refusal comes before any claim is read.
  auto no_nonce = device.Verify(
      internal::SignToken(kDeviceSessionPrefix, key, labels::kDeviceSession, std::string(31, 'n')));
  EXPECT_EQ(CauseOf(no_nonce.error()), "auth: unreadable session token: device nonce is missing");
}

TEST(DeviceSignerTest, SharedAcrossThreads) {
  FakeClock clock(Unix(kT0));
  Signer device = *MakeSigner(clock).ForDevice(kNord, "ws-1");
  constexpr int kThreads = 6;
  constexpr int kPerThread = 40;
  std::vector<std::vector<std::string>> tokens(kThreads);
  {
    // The threads share one signer and its random source, but each appends only to its own list,
    // and the outer vector is not resized. The jthreads join when this block ends, so the lists
    // are complete before they are read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        for (int n = 0; n < kPerThread; ++n) {
          auto token = device.Issue(Pharmacist());
          if (token && device.Verify(*token)) tokens[i].push_back(*token);
        }
      });
    }
  }
  std::set<std::string> distinct;
  for (const auto& list : tokens) distinct.insert(list.begin(), list.end());
  // Expects 240. A repeated nonce, a failed issue or a failed verification would each lower the
  // count, so this one number covers all three.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace kalvento::auth
