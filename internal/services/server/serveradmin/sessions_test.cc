// Console sessions over a manual clock: issue and check, the generation,
// logout, idle windows of the caller, the 128-session bound and the tokens
// that are not the administrator's.

#include "internal/services/server/serveradmin/sessions.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/ossl/random.h"
#include "internal/services/setup/setup_test_support.h"

namespace kalvento::serveradmin {
namespace {

using setup::fixtures::CodeOf;
using namespace std::chrono_literals;
using auth::ActivityKind;

std::string Code(const errs::Result<void>& r) { return r ? "ok" : CodeOf(r.error()); }

class SessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = NewSessions([this] { return now_; }, KeyFirst());
    ASSERT_TRUE(made) << made.error().Message();
    sessions_ = std::move(*made);
  }

  // Random bytes, except that the first read (the signing key) is the
  // fixed key, so a test can sign tokens of other identities with it.
  Entropy KeyFirst() {
    return [this](std::size_t n) -> errs::Result<std::string> {
      if (reads_++ == 0) return std::string(key_);
      return ossl::RandomBytes(n);
    };
  }

  std::string Issue() {
    auto token = sessions_->Issue();
    EXPECT_TRUE(token) << token.error().Message();
    return token.value_or("");
  }

  std::string IssueCode() {
    auto token = sessions_->Issue();
    return token ? "ok" : CodeOf(token.error());
  }

  clock::Instant now_ = clock::ParseRFC3339("2025-05-02T08:00:00Z").value();
  std::string key_ = std::string(32, 'k');
  int reads_ = 0;
  std::shared_ptr<Sessions> sessions_;
};

TEST_F(SessionsTest, IssuesTokensOfTheCurrentGeneration) {
  const std::string token = Issue();
  EXPECT_TRUE(token.starts_with("kv1.")) << token;
  EXPECT_EQ(Code(sessions_->Require(token, ActivityKind::kForeground)), "ok");
  EXPECT_EQ(sessions_->Lifetime(), 8h);

  // Another process (or this one after a restart) knows nothing of it.
  auto restarted =
      NewSessions([this] { return now_; }, [](std::size_t n) { return ossl::RandomBytes(n); });
  ASSERT_TRUE(restarted);
  EXPECT_EQ(Code((*restarted)->Require(token, ActivityKind::kForeground)), "auth.required");

  sessions_->InvalidateAll();
  EXPECT_EQ(Code(sessions_->Require(token, ActivityKind::kForeground)), "auth.required");
  const std::string fresh = Issue();
  EXPECT_EQ(Code(sessions_->Require(fresh, ActivityKind::kBackground)), "ok");

  sessions_->End(fresh);
  EXPECT_EQ(Code(sessions_->Require(fresh, ActivityKind::kForeground)),
            "auth.session_idle_timeout");
  sessions_->End("kv1.not.a-token");  // ignored

  const std::string late = Issue();
  now_ += 8h;
  EXPECT_EQ(Code(sessions_->RequireWithTimeout(late, ActivityKind::kForeground, 24h)),
            "auth.session_expired");
}

TEST_F(SessionsTest, TheCallersWindowJudgesIdleTime) {
  const std::string token = Issue();
  now_ += 10min;
  EXPECT_EQ(Code(sessions_->Require(token, ActivityKind::kBackground)), "ok");
  now_ += 5min;
  // Fifteen minutes of background requests alone: the session ends for good.
  EXPECT_EQ(Code(sessions_->Require(token, ActivityKind::kBackground)),
            "auth.session_idle_timeout");
  EXPECT_EQ(Code(sessions_->RequireWithTimeout(token, ActivityKind::kForeground, 2h)),
            "auth.session_idle_timeout");

  const std::string console = Issue();
  now_ += 14min;
  EXPECT_EQ(Code(sessions_->Require(console, ActivityKind::kForeground)), "ok");
  now_ += 20min;
  // The console's stored window is longer than pairing's fifteen minutes.
  EXPECT_EQ(Code(sessions_->RequireWithTimeout(console, ActivityKind::kForeground, 30min)), "ok");
  now_ += 10min;
  EXPECT_EQ(Code(sessions_->RequireWithTimeout(console, ActivityKind::kForeground, 600s)),
            "auth.session_idle_timeout");

  const std::string other = Issue();
  EXPECT_EQ(Code(sessions_->RequireWithTimeout(other, ActivityKind::kForeground, 0s)),
            "internal.unavailable");
  EXPECT_EQ(Code(sessions_->RequireWithTimeout(other, ActivityKind::kForeground, -1s)),
            "internal.unavailable");
}

TEST_F(SessionsTest, HoldsAtMost128LiveSessions) {
  std::vector<std::string> tokens;
  for (int i = 0; i < 128; ++i) {
    tokens.push_back(Issue());
    now_ += 1s;
  }
  // Logged-out sessions keep their place until their tokens expire.
  sessions_->End(tokens[0]);
  EXPECT_EQ(IssueCode(), "internal.unavailable");
  // Once the oldest token has expired its place is free again.
  now_ = now_ - 128s + 8h;
  EXPECT_EQ(IssueCode(), "ok");
  EXPECT_EQ(IssueCode(), "internal.unavailable");
  sessions_->InvalidateAll();
  EXPECT_EQ(IssueCode(), "ok");
}

TEST_F(SessionsTest, RefusesTokensThatAreNotTheAdministrators) {
  auto signer =
      auth::NewSigner(key_, {auth::WithClock([this] { return now_; }), auth::WithLifetime(8h)});
  ASSERT_TRUE(signer);
  const std::string random = encoding::kRawURLBase64.Encode(std::string(32, 'r'));
  struct Case {
    std::string name;
    auth::Identity identity;
  };
  const Case cases[] = {
      {"staff of a pharmacy",
       {"staff-1", authz::Scope::kTenant, *tenant::Parse("nord"), authz::Role::kPharmacist, 1}},
      {"tenant administrator",
       {"server-admin/" + random, authz::Scope::kTenant, *tenant::Parse("nord"),
        authz::Role::kAdmin, 1}},
      {"platform pharmacist",
       {"server-admin/" + random, authz::Scope::kPlatform, {}, authz::Role::kPharmacist, 1}},
      {"other subject",
       {"platform-admin/" + random, authz::Scope::kPlatform, {}, authz::Role::kAdmin, 1}},
      {"short random",
       {"server-admin/" + random.substr(0, 42),
        authz::Scope::kPlatform,
        {},
        authz::Role::kAdmin,
        1}},
      {"padded random",
       {"server-admin/" + random.substr(0, 40) + "===",
        authz::Scope::kPlatform,
        {},
        authz::Role::kAdmin,
        1}},
      {"later generation",
       {"server-admin/" + random, authz::Scope::kPlatform, {}, authz::Role::kAdmin, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto token = signer->Issue(c.identity);
    ASSERT_TRUE(token) << token.error().Message();
    EXPECT_EQ(Code(sessions_->Require(*token, ActivityKind::kForeground)), "auth.required");
  }
  // The same identity as the sessions' own is accepted, which shows the
  // cases above fail on their one difference.
  auto own = signer->Issue(
      {"server-admin/" + random, authz::Scope::kPlatform, {}, authz::Role::kAdmin, 1});
  EXPECT_EQ(Code(sessions_->Require(*own, ActivityKind::kForeground)), "ok");

  const std::string valid = Issue();
  for (const std::string& token :
       {std::string(), std::string(1025, 'a'), valid + std::string(1025 - valid.size(), 'a'),
        "kvd1." + valid.substr(4), valid.substr(0, valid.size() - 2)}) {
    EXPECT_EQ(Code(sessions_->Require(token, ActivityKind::kForeground)), "auth.required");
  }
}

TEST(NewSessionsTest, RefusesMissingOrShortSources) {
  const clock::NowFunc now = clock::Now;
  const Entropy random = [](std::size_t n) { return ossl::RandomBytes(n); };
  const Entropy short_read = [](std::size_t n) -> errs::Result<std::string> {
    return std::string(n - 1, 'x');
  };
  EXPECT_EQ(CodeOf(NewSessions(nullptr, random).error()), "internal.unavailable");
  EXPECT_EQ(CodeOf(NewSessions(now, nullptr).error()), "internal.unavailable");
  EXPECT_EQ(CodeOf(NewSessions(now, short_read).error()), "internal.unavailable");
}

}  // namespace
}  // namespace kalvento::serveradmin
