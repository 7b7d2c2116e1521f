/*
 * Follows the credential from creation through sending to verification: New trims and filters the
 * text, Authorize puts it in a request header, and VerifyWithFutureSkew applies the clock limits.
 * The printing test compares the text forms with one exact string, so a change that reveals the
 * token in one of them fails it. Tokens are built and signed by the shared fixtures.
 */
#include "internal/protocols/profileauth/credential.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "internal/platform/format/format.h"
#include "internal/platform/jsonx/jsonx.h"
#include "internal/platform/logx/logx.h"
#include "internal/protocols/accountprotocol/accountprotocol_test_support.h"

namespace kalvento::profileauth {
namespace {

namespace fx = accountprotocol::fixtures;
using std::chrono::minutes;
using std::chrono::seconds;

// Every way the credential can become text.
std::string PrintedForms(const Credential& c) {
  // The handler keeps a reference to log, so log is declared first and outlives the logger.
  // Leaving out the time keeps the line the same on each run.
  std::string log;
  logx::Logger logger(std::make_shared<logx::TextHandler>(
      [&log](std::string_view line) -> errs::Result<void> {
        log += line;
        return {};
      },
      logx::TextHandlerOptions{.omit_time = true}));
  logger.Info("signed in", "credential", c);
  std::ostringstream os;
  os << c;
  return format::Sprintf("%v|%s|", c, c) + os.str() + "|" + c.DebugString() + "|" + log + "|" +
         *jsonx::Encode(c);
}

TEST(Credential, New) {
  const std::string token = fx::MakeToken(fx::SampleClaims());
  const Credential trimmed = New(" \t" + token + "\n ");
  EXPECT_FALSE(trimmed.IsZero());
  EXPECT_EQ(trimmed, New(token));
  EXPECT_TRUE(New("kvp1." + token.substr(5)).IsZero());
  EXPECT_TRUE(New("KVT1.abc").IsZero());
  // The prefix alone makes a non-empty credential, as New looks no further; verification then
  // fails for lack of a dot after the prefix.
  EXPECT_FALSE(New("KVP1.").IsZero());
  EXPECT_FALSE(New("KVP1.").Verify(fx::kPublicKey, clock::Now()).has_value());
}

TEST(Credential, AuthorizeAndPrintedForms) {
  const std::string token = fx::MakeToken(fx::SampleClaims());
  httpx::ClientRequest request;
  request.header.Set("Authorization", "Basic old");
  ASSERT_TRUE(New(token).Authorize(&request).has_value());
  // A single value is expected: Authorize replaces the old Basic entry and does not add a second.
  EXPECT_EQ(request.header.Values("Authorization"), std::vector<std::string>{"Bearer " + token});

  httpx::ClientRequest untouched;
  auto missing = Credential().Authorize(&untouched);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), kErrCredentialMissing);
  EXPECT_EQ(missing.error().Message(), "profileauth: credential is missing");
  EXPECT_FALSE(untouched.header.Has("Authorization"));
  EXPECT_EQ(New(token).Authorize(nullptr).error(), kErrCredentialMissing);

  const std::string printed = PrintedForms(New(token));
  EXPECT_EQ(printed,
            "<profile credential redacted>|<profile credential redacted>|<profile credential "
            "redacted>|profileauth.Credential{<redacted>}|level=INFO msg=\"signed in\" "
            "credential=\"<profile credential redacted>\"\n|null");
  // Looks for the first 12 characters after the prefix, the start of the payload, independently of
  // the expected string above.
  EXPECT_EQ(printed.find(token.substr(5, 12)), std::string::npos);
}

TEST(Credential, VerifyWithFutureSkew) {
  const clock::Instant now = fx::kAt;
  auto issued = [&](std::chrono::nanoseconds ahead) {
    accountprotocol::ProfileToken t = fx::SampleClaims();
    t.issued_at = accountprotocol::NewTime(now + ahead);
    // Expiry moves along with the issue time, so the lifetime stays at the 30-minute limit and the
    // tokens issued ahead can be refused only by the future check.
    t.expires_at = t.issued_at.Add(minutes(30));
    return New(fx::MakeToken(t));
  };
  struct Case {
    const char* name;
    Credential credential;
    clock::Instant now;
    std::chrono::nanoseconds skew;
    bool ok;
  };
  // Limits are tried on both sides: issued five minutes ahead passes and one second more fails;
  // the instant of expiry is refused and one second earlier accepted. The long text is 5 + 4092 =
  // 4097 bytes, one over the maximum.
  const Case cases[] = {
      {"fresh", issued(seconds(0)), now, minutes(5), true},
      {"5 min ahead", issued(minutes(5)), now, minutes(5), true},
      {"5 min 1 s ahead", issued(minutes(5) + seconds(1)), now, minutes(5), false},
      {"skew too long", issued(seconds(0)), now, minutes(5) + seconds(1), false},
      {"negative skew", issued(seconds(0)), now, seconds(-1), false},
      {"at expiry", issued(seconds(0)), now + minutes(30), seconds(0), false},
      {"just before expiry", issued(seconds(0)), now + minutes(30) - seconds(1), seconds(0), true},
      {"zero now", issued(seconds(0)), clock::Instant{}, seconds(0), false},
      {"other key", New(fx::MakeToken(fx::SampleClaims(), fx::kOtherSeed)), now, seconds(0), false},
      {"4097 bytes", New("KVP1." + std::string(4092, 'A')), now, seconds(0), false},
      {"empty", Credential(), now, seconds(0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.credential.VerifyWithFutureSkew(fx::kPublicKey, c.now, c.skew);
    ASSERT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error(), kErrCredentialInvalid);
    }
  }
  // Verify allows no skew, and a token issued at exactly now still passes.
  auto claims = issued(seconds(0)).Verify(fx::kPublicKey, now);
  ASSERT_TRUE(claims.has_value());
  EXPECT_EQ(claims->pharmacy_id, "apotheke-nord");
}

}  // namespace
}  // namespace kalvento::profileauth
