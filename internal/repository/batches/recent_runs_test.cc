#include "internal/repository/batches/recent_runs.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/domain/batchproduction/batchproduction_test_support.h"
#include "internal/domain/batchproduction/numbers.h"

namespace kalvento::repository::batches {
namespace {

namespace bp = domain::batchproduction;

RecentRuns::Clock::time_point now_for_test{};
RecentRuns::Clock::time_point TestNow() { return now_for_test; }

RecentRuns::Run RunOf(const std::string& charge, std::int64_t version) {
  return {.run = bp::fixtures::OpenRun(charge, 1), .version = version, .payload = charge};
}

TEST(RecentRunsTest, EntriesAgeOutAndMakeRoom) {
  RecentRuns recent(&TestNow);
  const tenant::ID& nord = bp::fixtures::Nord();
  const bp::Nr a = bp::ParseNr("A-D01").value();
  recent.Remember(nord, RunOf("A", 3));
  ASSERT_TRUE(recent.Find(nord, a));
  EXPECT_EQ(recent.Find(nord, a)->version, 3);
  EXPECT_FALSE(recent.Find(tenant::MustParse("sued-apotheke"), a));
  now_for_test += RecentRuns::kFresh;
  EXPECT_FALSE(recent.Find(nord, a));

  // A full memo drops its oldest entry for a new one.
  for (std::size_t i = 0; i < RecentRuns::kCapacity; ++i) {
    recent.Remember(nord, RunOf("C" + std::to_string(i), 1));
    now_for_test += std::chrono::milliseconds(1);
  }
  recent.Remember(nord, RunOf("NEW", 1));
  EXPECT_FALSE(recent.Find(nord, bp::ParseNr("C0-D01").value()));
  EXPECT_TRUE(recent.Find(nord, bp::ParseNr("C1-D01").value()));
  EXPECT_TRUE(recent.Find(nord, bp::ParseNr("NEW-D01").value()));
  recent.Forget(nord, bp::ParseNr("NEW-D01").value());
  EXPECT_FALSE(recent.Find(nord, bp::ParseNr("NEW-D01").value()));
}

}  // namespace
}  // namespace kalvento::repository::batches
