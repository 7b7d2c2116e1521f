#include "internal/repository/settings/roster_syncs.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::repository::settings {
namespace {

class RosterSyncsTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  const tenant::ID pharmacy_ = tenant::MustParse("nord");
  const store::Collection settings_ = store::ParseCollection("settings").value();
};

TEST_F(RosterSyncsTest, TheLastRecordedSyncIsReadBackAndOverwritten) {
  StoredRosterSyncs syncs(*st_);
  auto none = syncs.LastSync(ctx_, pharmacy_);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_FALSE(*none);

  const clock::Instant first = clock::ParseRFC3339("2024-05-01T10:00:00.123456789Z").value();
  ASSERT_TRUE(syncs.RecordSync(ctx_, pharmacy_, first));
  auto stored = st_->Documents().Get(ctx_, pharmacy_, settings_, kAccountRosterSyncID);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->payload, R"({"fetchedAt":"2024-05-01T10:00:00.123456789Z"})");
  EXPECT_EQ(syncs.LastSync(ctx_, pharmacy_).value(), first);

  const clock::Instant second = first + std::chrono::minutes(1);
  ASSERT_TRUE(syncs.RecordSync(ctx_, pharmacy_, second));
  EXPECT_EQ(syncs.LastSync(ctx_, pharmacy_).value(), second);
  EXPECT_EQ(st_->Documents().Get(ctx_, pharmacy_, settings_, kAccountRosterSyncID)->version, 2);

  PutRaw(pharmacy_, settings_, std::string(kAccountRosterSyncID), "[1]");
  EXPECT_FALSE(syncs.LastSync(ctx_, pharmacy_));
}

}  // namespace
}  // namespace kalvento::repository::settings
