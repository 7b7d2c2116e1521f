#include <gtest/gtest.h>

#include "internal/domain/weighing/error.h"
#include "internal/repository/weighing/repository.h"
#include "internal/repository/weighing/weighing_test_support.h"

namespace kalvento::repository::weighing {

namespace wg = ::kalvento::domain::weighing;
namespace {

using fixtures::Nord;
using fixtures::Weighing;
using FollowUpStoreTest = fixtures::WeighingStoreTest;

// The revision and its note land together, the note is read back until it
// is settled for its own revision, and the protocol's walks skip it.
TEST_F(FollowUpStoreTest, AWeighingOwesItsFollowUpUntilItIsSettled) {
  const wg::Record r = Weighing("AB-1");
  auto appended = repo_->AppendOwing(ctx_, Nord(), false, r, "status:manufactured");
  ASSERT_TRUE(appended) << appended.error().Message();
  EXPECT_EQ(appended->revision, 1);
  EXPECT_EQ(Entries().size(), 2u);
  EXPECT_EQ(Entries()[1].ref, "weighing-follow-up:AB-1");
  EXPECT_EQ(repo_->Owed(ctx_, Nord(), r.order).value(),
            (wg::OwedFollowUp{.revision = 1, .outstanding = "status:manufactured"}));
  EXPECT_EQ(repo_->History(ctx_, Nord(), r.order)->size(), 1u);
  EXPECT_EQ(repo_->List(ctx_, Nord(), 0)->size(), 1u);

  // The order has its record: a second weighing is refused, nothing filed.
  auto again = repo_->AppendOwing(ctx_, Nord(), false, r, "status:manufactured");
  ASSERT_FALSE(again);
  EXPECT_EQ(wg::CodeOf(again.error()), "weighing.already_recorded");
  EXPECT_EQ(Entries().size(), 2u);

  // Settling another revision changes nothing; its own settles it once.
  ASSERT_TRUE(repo_->SettleOwed(ctx_, Nord(), r.order, 2));
  EXPECT_TRUE(repo_->Owed(ctx_, Nord(), r.order).value().has_value());
  ASSERT_TRUE(repo_->SettleOwed(ctx_, Nord(), r.order, 1));
  EXPECT_FALSE(repo_->Owed(ctx_, Nord(), r.order).value().has_value());
  ASSERT_TRUE(repo_->SettleOwed(ctx_, Nord(), r.order, 1));
  EXPECT_EQ(Entries().size(), 3u);

  // A further revision owes its own follow-up.
  auto replaced = repo_->AppendOwing(ctx_, Nord(), true, r, "status:complete");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(repo_->Owed(ctx_, Nord(), r.order).value(),
            (wg::OwedFollowUp{.revision = 2, .outstanding = "status:complete"}));
  EXPECT_FALSE(repo_->Owed(ctx_, Nord(), wg::ParseOrderNumber("AB-2").value()).value());
  EXPECT_TRUE(repo_->VerifyProtocolChain(ctx_, Nord())->Valid());
}

}  // namespace
}  // namespace kalvento::repository::weighing
