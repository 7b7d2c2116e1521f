/*
 * Exercises VerifyProfileToken with a fixed known signature, malformed texts, wrong signatures and
 * lifetimes around the limit. Tokens come from fixtures::MakeToken, which can take another seed or
 * a payload text of its own, or are put together by hand where the spelling itself must be broken.
 * The expected error kind and message show which stage refused a token, so reordering the
 * verifier's checks can fail these tests.
 */
#include "internal/protocols/accountprotocol/profile_token.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/platform/clock/clock.h"
#include "internal/protocols/accountprotocol/accountprotocol_test_support.h"

namespace kalvento::accountprotocol {
namespace {

using fixtures::B64;
using fixtures::Hex;

// The signature was made outside this code with `openssl pkeyutl -sign -rawin`
// over the claims' canonical form.
TEST(ProfileToken, KnownAnswer) {
  // The members are out of canonical order and blanks sit inside the braces, yet the signature
  // holds, since it covers the claims and not this JSON text. The lifetime, 08:30 to 09:00, is
  // exactly the allowed 30 minutes.
  const std::string payload =
      R"({ "role":"pharmacist", "expiresAt":"2024-05-01T09:00:00Z","jti":"jti-1",)"
      R"("instanceId":"inst-1","pharmacyId":"apotheke-nord","userId":"user-42",)"
      R"("issuedAt":"2024-05-01T08:30:00Z" })";
  const std::string signature = Hex(
      "ea44e797f30fde102775e644699e0a3f018965c69cb4582568ae7fb285d069f888c3d00016b1f9a41698cf4b4207"
      "fb57fb05bd83a74d8b89b4bb8b11e318960d");
  auto claims =
      VerifyProfileToken("KVP1." + B64(payload) + "." + B64(signature), fixtures::kPublicKey);
  ASSERT_TRUE(claims.has_value()) << claims.error().Message();
  EXPECT_EQ(claims->user_id, "user-42");
  EXPECT_EQ(claims->expires_at.String(), "2024-05-01T09:00:00Z");
}

TEST(ProfileToken, DecodingFailures) {
  const ProfileToken claims = fixtures::SampleClaims();
  const std::string good = fixtures::MakeToken(claims);
  const std::string payload = *jsonx::Encode(claims);
  const std::string sig = good.substr(good.rfind('.') + 1);
  // The payload's length leaves unused bits in its last character unless it
  // is a multiple of three; pad the JSON with blanks until it is not.
  std::string padded_json = payload;
  while (padded_json.size() % 3 == 0) padded_json += " ";
  std::string nonzero_bits = B64(padded_json);
  // The unused low bits of the last character are zero, so adding one sets the lowest of them and
  // leaves the decoded bytes alone: 'Q' (16) becomes 'R' (17).
  nonzero_bits.back() =
      nonzero_bits.back() == 'A' ? 'B' : static_cast<char>(nonzero_bits.back() + 1);

  struct Case {
    const char* name;
    std::string token;
    std::string want;
  };
  // The short signature is 63 bytes, one less than Ed25519 produces. "KVP1.." has only one dot
  // after the prefix, so it passes the segment check with an empty payload and fails in the JSON
  // decoder. The extra member is spliced in by dropping the closing brace, and strict decoding
  // refuses it.
  const Case cases[] = {
      {"lower-case prefix", "kvp1." + good.substr(5), "profile token has the wrong prefix"},
      {"no dot", "KVP1." + B64(payload), "profile token has the wrong number of segments"},
      {"two dots", good + ".x", "profile token has the wrong number of segments"},
      {"payload not base64url", "KVP1.***." + sig, "profile token payload is not base64url"},
      {"unused bits set", "KVP1." + nonzero_bits + "." + sig,
       "profile token payload is not canonical base64url"},
      {"line break", "KVP1." + B64(payload).insert(8, "\n") + "." + sig,
       "profile token payload is not canonical base64url"},
      {"short signature", "KVP1." + B64(payload) + "." + B64(std::string(63, 's')),
       "profile token signature is invalid"},
      {"extra member",
       fixtures::MakeToken(claims, fixtures::kSeed,
                           payload.substr(0, payload.size() - 1) + R"(,"x":1})"),
       "profile token payload: "},
      {"empty payload", "KVP1.." + sig, "profile token payload: "},
      {"trailing data", fixtures::MakeToken(claims, fixtures::kSeed, payload + " {}"),
       "profile token payload has trailing data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = VerifyProfileToken(c.token, fixtures::kPublicKey);
    // Must stop the test on an unexpected success, since r.error() below needs a failed result.
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(errs::Is(r.error(), kErrInvalidMessage)) << r.error().Message();
    EXPECT_NE(r.error().Message().find(c.want), std::string::npos) << r.error().Message();
  }
}

TEST(ProfileToken, SignatureAndLifetime) {
  ProfileToken claims = fixtures::SampleClaims();
  EXPECT_TRUE(VerifyProfileToken(fixtures::MakeToken(claims), fixtures::kPublicKey).has_value());

  // A payload that differs from the signed claims in one claim.
  ProfileToken changed = claims;
  changed.role = "admin";
  // The payload says admin while the signature is over the original role. The claims are well
  // formed, so only the signature check can refuse this token.
  const std::string forged = "KVP1." + B64(*jsonx::Encode(changed)) + "." +
                             B64(*ossl::Ed25519Sign(fixtures::kSeed, claims.Canonical()));
  EXPECT_EQ(VerifyProfileToken(forged, fixtures::kPublicKey).error(), kErrSignatureInvalid);
  EXPECT_EQ(
      VerifyProfileToken(fixtures::MakeToken(claims, fixtures::kOtherSeed), fixtures::kPublicKey)
          .error(),
      kErrSignatureInvalid);

  ProfileToken too_long = claims;
  // The sample's lifetime is already the full 30 minutes, so one second more is too long. The
  // token is properly signed, which it must be to reach the lifetime check.
  too_long.expires_at = too_long.expires_at.Add(std::chrono::seconds(1));
  auto r = VerifyProfileToken(fixtures::MakeToken(too_long), fixtures::kPublicKey);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(),
            "protocol: invalid message: profile token lifetime is 30m1s, max 30m0s");

  // Checked before the signature: a token signed by nobody fails Validate.
  ProfileToken instant = claims;
  instant.expires_at = instant.issued_at;
  auto v =
      VerifyProfileToken(fixtures::MakeToken(instant, fixtures::kOtherSeed), fixtures::kPublicKey);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().Message(),
            "protocol: invalid message: profile token expiresAt is not after issuedAt");

  // Dropping one byte leaves a 31-byte key, refused before the token text is looked at.
  auto short_key = VerifyProfileToken(fixtures::MakeToken(claims), fixtures::kPublicKey.substr(1));
  ASSERT_FALSE(short_key.has_value());
  EXPECT_TRUE(errs::Is(short_key.error(), kErrInvalidKey));
}

// Lifetimes measured between instants at the far ends of the range: one
// longer than a duration counts must be refused, never wrap into a short one.
TEST(ProfileToken, LifetimesAcrossTheWholeRange) {
  struct Case {
    const char* name;
    const char* issued;
    const char* expires;
    bool accepted;
  };
  // A signed 64-bit count of nanoseconds reaches about 292 years either way. Wrapped, 357 years
  // would become roughly minus 228 years and the first-to-last span about minus 1.7 seconds, and
  // both would slip under a 30-minute maximum. The remaining rows show that the ends of the range
  // are themselves usable.
  const Case cases[] = {
      {"357 years", "1767-05-01T08:30:00Z", "2124-05-01T09:00:00Z", false},
      {"first to last second", "1677-09-21T00:12:44Z", "2262-04-11T23:47:16Z", false},
      {"30 minutes at the start", "1677-09-21T00:12:44Z", "1677-09-21T00:42:44Z", true},
      {"30 minutes at the end", "2262-04-11T23:17:16Z", "2262-04-11T23:47:16Z", true},
      {"30 minutes 1 second at the end", "2262-04-11T23:17:15Z", "2262-04-11T23:47:16Z", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProfileToken claims = fixtures::SampleClaims();
    claims.issued_at = NewTime(*clock::ParseRFC3339(c.issued));
    claims.expires_at = NewTime(*clock::ParseRFC3339(c.expires));
    auto r = VerifyProfileToken(fixtures::MakeToken(claims), fixtures::kPublicKey);
    EXPECT_EQ(r.has_value(), c.accepted);
    // A wrongly accepted token is already reported above; the second condition keeps error() away
    // from a result that holds a value.
    if (!c.accepted && !r.has_value()) {
      EXPECT_TRUE(errs::Is(r.error(), kErrInvalidMessage));
      EXPECT_NE(r.error().Message().find("lifetime"), std::string::npos) << r.error().Message();
    }
  }
}

}  // namespace
}  // namespace kalvento::accountprotocol
