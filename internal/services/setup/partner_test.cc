/*
 * Tests the life of a partner proof with a counting fake probe and, where time matters, a clock
 * the test moves by hand. They cover the exact hour of expiry, the match on exact credentials, a
 * probe failure after an earlier success, and refusals that happen before the probe is called.
 */
#include "internal/services/setup/partner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "internal/services/setup/setup_test_support.h"

namespace kalvento::setup {
namespace {

using fixtures::CodeOf;
using namespace std::chrono_literals;

// The mixed-case email lets a test change nothing but letter case and still expect another digest.
const Partner kPartner{"key",
                       {"https://dash.example", "Team@Nord.example", ossl::SecretBytes("pw")}};

// A probe that answers the pharmacy it is given, or fails when told to.
struct FakeProbe {
  std::atomic<int> calls{0};
  std::atomic<bool> fail{false};
  PartnerProbe Func() {
    // The function captures this, so a FakeProbe must outlive the verification using it; the tests
    // declare it first for that reason.
    return [this](const ctx::Context&, const Partner& p) -> errs::Result<DiscoveredPharmacy> {
      // Counted before the failure switch, so refused calls count too.
      ++calls;
      if (fail) return errs::Fail(apperr::New("partner.unreachable"));
      return DiscoveredPharmacy{.name = "Nord " + p.api_key};
    };
  }
};

TEST(PartnerVerificationTest, ProofLastsOneHourForExactlyTheseCredentials) {
  FakeProbe probe;
  clock::Instant now = clock::ParseRFC3339("2025-03-07T09:15:00.5Z").value();
  // The clock captures now by reference: each later change of the variable moves the
  // verification's time.
  PartnerVerification v(probe.Func(), [&] { return now; });
  EXPECT_EQ(CodeOf(v.Require(kPartner).error()), "setup.incomplete");

  auto found = v.Verify(ctx::Background(), kPartner);
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->name, "Nord key");

  Partner other_case = kPartner;
  other_case.interim.email = "team@nord.example";
  EXPECT_EQ(CodeOf(v.Require(other_case).error()), "setup.incomplete");

  // Verified at 09:15:00.5, the proof still holds at 10:15:00.499999999; the next nanosecond
  // reaches the expiry and ends it.
  now += 1h - 1ns;
  EXPECT_EQ(v.Require(kPartner).value().name, "Nord key");
  now += 1ns;
  EXPECT_EQ(CodeOf(v.Require(kPartner).error()), "setup.incomplete");
  // One call in total shows that none of the Require calls reached the probe.
  EXPECT_EQ(probe.calls, 1);
}

TEST(PartnerVerificationTest, ProbeFailureKeepsTheEarlierProof) {
  FakeProbe probe;
  clock::Instant now = clock::ParseRFC3339("2025-03-07T09:15:00Z").value();
  PartnerVerification v(probe.Func(), [&] { return now; });
  ASSERT_TRUE(v.Verify(ctx::Background(), kPartner));
  probe.fail = true;
  now += 30min;
  // This failure comes at half the proof's life; it must neither erase the entry nor extend it.
  EXPECT_EQ(CodeOf(v.Verify(ctx::Background(), kPartner).error()), "partner.unreachable");
  // The earlier proof still runs out one hour after its own Verify.
  now += 30min - 1ns;
  EXPECT_TRUE(v.Require(kPartner));
  now += 1ns;
  EXPECT_FALSE(v.Require(kPartner));
}

TEST(PartnerVerificationTest, RefusesIncompleteCredentialsAndMissingProbe) {
  FakeProbe probe;
  PartnerVerification v(probe.Func());
  const Partner only_key{"key", {}};
  auto verified = v.Verify(ctx::Background(), only_key);
  ASSERT_FALSE(verified);
  // The empty host is listed as required and not also as malformed, and the filled key has no
  // fault.
  EXPECT_EQ(fixtures::FieldFaults(verified.error()),
            (std::vector<std::string>{"partner.interim.host validation.required",
                                      "partner.interim.email validation.required",
                                      "partner.interim.password validation.required"}));
  EXPECT_EQ(CodeOf(v.Require(only_key).error()), "validation.failed");
  EXPECT_EQ(probe.calls, 0);

  // nullptr makes an empty std::function. The credentials here are complete, so the refusal comes
  // from the missing probe alone.
  PartnerVerification without_probe(nullptr);
  EXPECT_EQ(CodeOf(without_probe.Verify(ctx::Background(), kPartner).error()),
            "internal.not_implemented");
}

}  // namespace
}  // namespace kalvento::setup
