#include "internal/store/blob/latch.h"

#include <gtest/gtest.h>

#include "internal/store/errors.h"

namespace kalvento::store::blob {
namespace {

const tenant::ID kNord = tenant::MustParse("nord");
const tenant::ID kSued = tenant::MustParse("sued");

TEST(LatchTest, FreshTenantIsWritable) {
  auto latch = NewLatch();
  EXPECT_EQ(latch->Tripped(kNord), std::nullopt);
  EXPECT_TRUE(latch->AssertWritable(kNord));
}

TEST(LatchTest, KeepsTheFirstFaultAndNamesItInRefusals) {
  auto latch = NewLatch();
  const errs::Error first = errs::New("connection reset");
  const errs::Error second = errs::New("broken pipe");
  latch->Trip(ctx::Background(), kNord, first);
  latch->Trip(ctx::Background(), kNord, second);

  ASSERT_EQ(latch->Tripped(kNord), first);
  auto refused = latch->AssertWritable(kNord);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), kErrPersistenceFailed));
  EXPECT_TRUE(errs::Is(refused.error(), first));
  EXPECT_FALSE(errs::Is(refused.error(), second));
  EXPECT_EQ(refused.error().Message(),
            "blob: persistence has failed for this pharmacy in this process: connection reset");

  EXPECT_TRUE(latch->AssertWritable(kSued));
  EXPECT_EQ(latch->Tripped(kSued), std::nullopt);
}

TEST(LatchTest, AbsentFaultNeverTrips) {
  auto latch = NewLatch();
  latch->Trip(ctx::Background(), kNord, errs::Error());
  EXPECT_TRUE(latch->AssertWritable(kNord));
}

TEST(LatchTest, CallerThatLeftDoesNotTrip) {
  auto [canceled, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  auto [expired, stop] = ctx::WithTimeout(ctx::Background(), std::chrono::nanoseconds(0));
  expired.Wait();
  const ctx::Context live = ctx::Background();

  struct Case {
    const char* name;
    ctx::Context ctx;
    errs::Error err;
    bool trips;
  };
  const Case cases[] = {
      {"cancelled caller, cancellation fault", canceled, ctx::kCanceled, false},
      {"cancelled caller, wrapped cancellation fault", canceled,
       errs::Errorf("postgres: put: %w", ctx::kCanceled), false},
      {"cancelled caller, deadline fault", canceled, ctx::kDeadlineExceeded, false},
      {"expired caller, deadline fault", expired, ctx::kDeadlineExceeded, false},
      {"live caller, deadline fault", live, ctx::kDeadlineExceeded, true},
      {"live caller, cancellation fault", live, ctx::kCanceled, true},
      {"cancelled caller, other fault", canceled, errs::New("connection reset"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto latch = NewLatch();
    latch->Trip(c.ctx, kNord, c.err);
    EXPECT_EQ(latch->Tripped(kNord).has_value(), c.trips);
  }
  stop();
}

}  // namespace
}  // namespace kalvento::store::blob
