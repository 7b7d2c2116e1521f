// The candidate pool record: its canonical bytes, each invariant a stored
// pool must keep, the high-water mark and pruning, the record rules, and
// the mapping of failures that leave a pairing operation.

#include "internal/services/network/networkpairing/pool.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/encoding/base64.h"
#include "internal/services/network/networkpairing/pool_test_support.h"
#include "internal/store/errors.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::networkpairing {
namespace {

using pool_fixtures::Candidate;
using pool_fixtures::CandidateID;
using pool_fixtures::CodeOf;
using pool_fixtures::kExpiry;
using pool_fixtures::Pool;
using pool_fixtures::PoolStoreTest;
using pool_fixtures::Request;

TEST(PairingHashes, ArePinnedPerRole) {
  EXPECT_EQ(PairingHash(HashRole::kPoll, "abc"),
            "3c1d08a6ae0804b1fcf467f14203698572b927284c7a837652543daae741f65b");
  EXPECT_EQ(PairingHash(HashRole::kBearer, "abc"),
            "2e0bc2078bc31684e6369f39ae84528a6215f6ac15a366c6587738bfee54790f");
  EXPECT_EQ(PairingHash(HashRole::kInstance, "abc"),
            "a611e49f79e95872a059e71885600ac7612573c42e75f7bcd9c1aff5d0b37520");
}

TEST(PairingOrigins, AcceptHttpsHostsWithAnOptionalPort) {
  struct Case {
    std::string origin;
    bool ok;
  };
  const Case cases[] = {
      {"https://accounts.example", true},
      {"HTTPS://accounts.example", true},
      {"https://accounts.example:65535", true},
      {"https://accounts.example:0", false},
      {"https://accounts.example:65536", false},
      {"https://accounts.example:", false},
      {"https://accounts.example/", false},
      {"https://accounts.example?", false},
      {"https://accounts.example#x", false},
      {"https://user@accounts.example", false},
      {"http://accounts.example", false},
      {"https://", false},
      {"", false},
      {"https://" + std::string(2041, 'a'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(PairingOrigin(c.origin), c.ok);
  }
}

TEST(PairingRules, TextHexAndSecret) {
  EXPECT_TRUE(
      PairingText("Apotheke\xc2\xa0"
                  "am Markt",
                  512));
  EXPECT_FALSE(PairingText("   ", 512));
  EXPECT_FALSE(PairingText("a\tb", 512));
  EXPECT_FALSE(PairingText("abc", 2));
  EXPECT_TRUE(PairingHex("0a", 1));
  EXPECT_FALSE(PairingHex("0A", 1));
  EXPECT_FALSE(PairingHex("0a0", 1));
  EXPECT_TRUE(PairingSecret(pool_fixtures::kInstanceSecret));
  EXPECT_FALSE(PairingSecret(pool_fixtures::kInstanceSecret + "="));
  EXPECT_TRUE(StoredPairingTenant("demo"));
  EXPECT_FALSE(StoredPairingTenant("__platform__"));
}

TEST(PairingPools, ObserveOnlyMovesForward) {
  PairingPool pool = Pool();
  const clock::Instant mark = pool.high_water;
  EXPECT_EQ(CodeOf(pool.Observe(mark - std::chrono::nanoseconds(1)).error()),
            "internal.unavailable");
  EXPECT_EQ(CodeOf(pool.Observe(clock::kZeroInstant).error()), "internal.unavailable");
  EXPECT_EQ(pool.high_water, mark);
  EXPECT_EQ(pool.Observe(mark).value(), false);
  EXPECT_EQ(pool.Observe(mark + std::chrono::seconds(1)).value(), true);
  EXPECT_EQ(pool.high_water, mark + std::chrono::seconds(1));
}

TEST(PairingPools, PruneAndLiveEndAtTheExpiry) {
  const StoredCandidate c = Candidate();
  EXPECT_TRUE(c.Live(c.created_at));
  EXPECT_TRUE(c.Live(kExpiry - std::chrono::nanoseconds(1)));
  EXPECT_FALSE(c.Live(kExpiry));
  EXPECT_FALSE(c.Live(c.created_at - std::chrono::nanoseconds(1)));

  PairingPool pool = Pool();
  StoredCandidate later = Candidate();
  later.id = CandidateID(kExpiry + std::chrono::seconds(1));
  later.expires_at += std::chrono::seconds(1);
  later.created_at += std::chrono::seconds(1);
  pool.candidates->push_back(later);
  pool.Prune(kExpiry - std::chrono::nanoseconds(1));
  EXPECT_EQ(pool.candidates->size(), 2u);
  pool.Prune(kExpiry);
  ASSERT_EQ(pool.candidates->size(), 1u);
  EXPECT_EQ((*pool.candidates)[0].id, later.id);
}

TEST(PairingPools, MatchTheRequestsSecretsAndDevice) {
  const StoredCandidate c = Candidate();
  EXPECT_TRUE(c.Matches(Request()));
  struct Case {
    const char* what;
    void (*change)(networksetup::EnrollmentRequest&);
  };
  const Case cases[] = {
      {"poll secret", [](auto& r) { r.poll_secret = "other"; }},
      {"bearer", [](auto& r) { r.bearer = "other"; }},
      {"instance secret",
       [](auto& r) { r.instance_secret = encoding::kRawURLBase64.Encode(std::string(32, 'j')); }},
      {"malformed instance secret", [](auto& r) { r.instance_secret = "kurz"; }},
      {"device name", [](auto& r) { r.device.name = "Kasse 2"; }},
      {"candidate id",
       [](auto& r) { r.candidate_id = CandidateID(kExpiry + std::chrono::seconds(1)); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    networksetup::EnrollmentRequest r = Request();
    k.change(r);
    EXPECT_FALSE(c.Matches(r));
  }
}

TEST(SafePairingErrors, KeepSignalsAndRegisteredFaultsOnly) {
  const errs::Error deadline = errs::Errorf("read pool: %w", ctx::kDeadlineExceeded);
  const errs::Error mapped = SafePairingError(deadline);
  EXPECT_EQ(CodeOf(mapped), "internal.unavailable");
  EXPECT_TRUE(errs::Is(mapped, ctx::kDeadlineExceeded));

  const errs::Error fault = apperr::New("validation.too_long")
                                .WithParams(apperr::MustParams({{"maxLength", std::int64_t{512}}}))
                                .Wrap(errs::New("inner detail"));
  const errs::Error kept = SafePairingError(errs::Errorf("save: %w", fault));
  EXPECT_EQ(CodeOf(kept), "validation.too_long");
  EXPECT_EQ(apperr::From(kept)->params(), apperr::From(fault)->params());
  EXPECT_EQ(kept.Message().find("inner detail"), std::string::npos);

  EXPECT_EQ(CodeOf(SafePairingError(errs::Errorf("get: %w", store::kErrRuntimeOwnership))),
            "database.restart_required");
  const errs::Error plain = SafePairingError(errs::New("disk on fire"));
  EXPECT_EQ(CodeOf(plain), "internal.unavailable");
  EXPECT_FALSE(errs::Is(plain, ctx::kDeadlineExceeded));
}

TEST_F(PoolStoreTest, MissingPoolReadsEmptyAndSavesRoundTrip) {
  auto empty = ReadPairingPool(ctx_, *st_);
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_EQ(empty->version, 0);
  EXPECT_FALSE(empty->candidates.has_value());
  EXPECT_FALSE(empty->bound);

  PairingPool pool = Pool();
  ASSERT_TRUE(SavePairingPool(ctx_, *st_, pool));
  const std::string stored = Stored();
  EXPECT_NE(stored.find(R"("pairedAt":"0001-01-01T00:00:00Z")"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"(Kasse \u003c1\u003e)"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("Challenge":null)"), std::string::npos) << stored;
  auto back = ReadPairingPool(ctx_, *st_);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->version, 1);
  EXPECT_EQ(back->candidates, pool.candidates);
  EXPECT_TRUE(clock::IsZero((*back->candidates)[0].device.paired_at));

  // A save at the old version is the store's refusal, passed on.
  auto stale = SavePairingPool(ctx_, *st_, pool);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(errs::Is(stale.error(), store::kErrAlreadyExists) ||
              errs::Is(stale.error(), store::kErrVersionConflict))
      << stale.error().Message();
}

TEST_F(PoolStoreTest, EveryBrokenRuleReadsUnavailable) {
  struct Case {
    const char* what;
    void (*change)(PairingPool&);
  };
  const Case cases[] = {
      {"17 candidates",
       [](PairingPool& p) {
         for (int i = 1; i < 17; ++i) {
           StoredCandidate c = Candidate();
           c.id = c.id.substr(0, c.id.size() - 2) + (i < 10 ? "0" : "") + std::to_string(i);
           p.candidates->push_back(c);
         }
       }},
      {"expiry one second off the id",
       [](PairingPool& p) {
         (*p.candidates)[0].expires_at += std::chrono::seconds(1);
         (*p.candidates)[0].created_at += std::chrono::seconds(1);
       }},
      {"id expiring past every instant",
       [](PairingPool& p) {
         // 9999-12-31T23:59:59Z, and the instant its nanoseconds wrap to.
         StoredCandidate& c = (*p.candidates)[0];
         c.id = "v2.253402300799." + std::string(pool_fixtures::kRandom);
         c.expires_at = clock::Instant(std::chrono::nanoseconds(-4'852'116'232'933'722'624));
         c.created_at = c.expires_at - kCandidateLifetime;
       }},
      {"duplicate id", [](PairingPool& p) { p.candidates->push_back(Candidate()); }},
      {"consumed without challenge", [](PairingPool& p) { (*p.candidates)[0].consumed = true; }},
      {"challenge beyond 600 s",
       [](PairingPool& p) {
         (*p.candidates)[0].challenge =
             Challenge{.id = std::string(32, 'a'),
                       .code = pool_fixtures::kInstanceSecret,
                       .expires_at = kExpiry + kCandidateLifetime + std::chrono::seconds(1)};
       }},
      {"upper-case hash",
       [](PairingPool& p) {
         std::string& h = (*p.candidates)[0].poll_hash;
         h[h.find_first_of("abcdef")] = 'A';
       }},
      {"port 0", [](PairingPool& p) { p.origin = "https://accounts.example:0"; }},
      {"port 65536", [](PairingPool& p) { p.origin = "https://accounts.example:65536"; }},
      {"platform tenant", [](PairingPool& p) { (*p.candidates)[0].tenant = "__platform__"; }},
      {"created after the mark",
       [](PairingPool& p) {
         p.high_water = (*p.candidates)[0].created_at - std::chrono::seconds(1);
       }},
      {"schema 1", [](PairingPool& p) { p.schema = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PairingPool pool = Pool();
    c.change(pool);
    Plant(Encoded(pool));
    auto read = ReadPairingPool(ctx_, *st_);
    ASSERT_FALSE(read);
    EXPECT_EQ(CodeOf(read.error()), "internal.unavailable");
  }

  const std::string good = Encoded(Pool());
  for (const std::string& text : {good.substr(0, good.size() - 1) + R"(,"Extra":1})",
                                  [&] {
                                    std::string spaced = good;
                                    spaced.replace(spaced.find(':'), 1, ": ");
                                    return spaced;
                                  }(),
                                  good + " "}) {
    SCOPED_TRACE(text);
    Plant(text);
    auto read = ReadPairingPool(ctx_, *st_);
    ASSERT_FALSE(read);
    EXPECT_EQ(CodeOf(read.error()), "internal.unavailable");
  }

  // Unbound with pending candidates is a valid state, not a fault.
  Plant(good);
  auto read = ReadPairingPool(ctx_, *st_);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_FALSE(read->bound);
}

}  // namespace
}  // namespace kalvento::networkpairing
