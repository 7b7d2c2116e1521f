#include "internal/httpapi/chain/throttle.h"

#include <string>

#include "gtest/gtest.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/httpx/recorder.h"

namespace kalvento::httpapi::chain {
namespace {

using namespace std::chrono_literals;

TEST(ThrottleTest, CountsOnlyTheCallersFailures) {
  kalvento::auth::Limits limits = kalvento::auth::DefaultLimits(kalvento::auth::Kind::kLogin);
  limits.max_failures = 1;
  const kalvento::auth::Throttle throttle = *kalvento::auth::NewThrottle(
      kalvento::auth::Kind::kLogin, {kalvento::auth::WithLimits(limits)});
  const std::string bucket = kalvento::auth::BucketKey(kalvento::auth::Kind::kLogin, "192.0.2.1");

  // The system's failure leaves the bucket as it was.
  SettleFailure(*throttle.Reserve(bucket), apperr::New("internal.unavailable"));
  SettleFailure(*throttle.Reserve(bucket), errs::New("plain failure"));
  // The caller's failure counts and, at the limit, blocks.
  SettleFailure(*throttle.Reserve(bucket), apperr::New("auth.invalid_credentials"));
  const errs::Result<kalvento::auth::Reservation> blocked = throttle.Reserve(bucket);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(apperr::HasCode(blocked.error(), "auth.rate_limited"));

  httpx::ResponseRecorder w;
  WriteRetryAfter(w, blocked.error());
  EXPECT_EQ(w.header().Get("Retry-After"), "900");
  httpx::ResponseRecorder none;
  WriteRetryAfter(none, apperr::New("auth.rate_limited"));
  EXPECT_FALSE(none.header().Has("Retry-After"));
}

}  // namespace
}  // namespace kalvento::httpapi::chain
