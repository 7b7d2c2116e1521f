#include "internal/services/cycles/data_refresh.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvento::cycles {
namespace {

using namespace std::chrono_literals;

class FixedParts final : public domain::analytics::FreshnessSource {
 public:
  errs::Result<std::vector<domain::analytics::NamedFreshnessInput>> Parts(
      const ctx::Context&, const tenant::ID&) override {
    return std::vector<domain::analytics::NamedFreshnessInput>{
        {.name = "orders", .input = {.cache_window = 10min}},
        {.name = "switched-off", .input = {.sync_switched_off = true, .cache_window = 10min}},
        {.name = "read-through", .input = {}},
    };
  }
};

TEST(DataRefreshTest, OnlyCachedPartsThatSyncGetTheSchedule) {
  ScheduledFreshness scheduled(std::make_shared<FixedParts>(), nullptr);
  auto parts = scheduled.Parts(ctx::Background(), tenant::MustParse("nord"));
  ASSERT_TRUE(parts) << parts.error().Message();
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[0].input.cache_window, domain::analytics::kDefaultStaleWarningWindow);
  EXPECT_EQ((*parts)[0].input.next_fetch_at, clock::Instant{});
  EXPECT_EQ((*parts)[1].input.cache_window, 10min);
  EXPECT_EQ((*parts)[2].input.cache_window, 0s);
}

TEST(DataRefreshTest, ThePassRunsAtOnceAndReadsTheIntervalOnlyWithASource) {
  const FreshnessCycleOptions fixed = DataRefreshOptions({});
  EXPECT_TRUE(fixed.start_immediately);
  EXPECT_FALSE(fixed.start_to_start);
  EXPECT_FALSE(fixed.interval_for);
  const FreshnessCycleOptions configured = DataRefreshOptions(
      {.pharmacies = [](const ctx::Context&) -> errs::Result<std::vector<tenant::ID>> {
         return std::vector<tenant::ID>{tenant::MustParse("nord")};
       },
       .interval = [](const ctx::Context&, const tenant::ID&)
           -> errs::Result<std::chrono::nanoseconds> { return 2min; }});
  ASSERT_TRUE(configured.interval_for);
  EXPECT_EQ(configured.interval_for(ctx::Background()).value(), 2min);
}

}  // namespace
}  // namespace kalvento::cycles
