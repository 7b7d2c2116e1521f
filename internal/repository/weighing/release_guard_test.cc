/*
 * Runs the release guard against a real repository holding one protocol out of tolerance and one
 * within it. Each table row pairs an order and a setting with the expected outcome, flattened to a
 * string by GuardCode.
 */
#include "internal/repository/weighing/release_guard.h"

#include <string>

#include "gtest/gtest.h"
#include "internal/domain/orders/order_number.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/weighing/weighing_test_support.h"

namespace kalvento::repository::weighing {
namespace {

using ReleaseGuardTest = fixtures::WeighingStoreTest;

// Empty means the guard let the change pass. A fault yields its code, and a plain error falls back
// to its message, which is how the "settings unreadable" row can be compared in the same column.
std::string GuardCode(const errs::Result<void>& r) {
  if (r) return "";
  auto fault = apperr::From(r.error());
  return fault ? std::string(fault->code().String()) : r.error().Message();
}

TEST_F(ReleaseGuardTest, TheLatestProtocolDecidesUnlessTheDeviationIsAllowed) {
  // The 12'000 puts A-1 outside its item tolerance, while A-2 below keeps the fixture's default
  // mass and passes.
  ASSERT_TRUE(
      repo_->Append(ctx_, fixtures::Nord(), false,
                    fixtures::Weighing("A-1", fixtures::At("2025-03-07T09:00:00Z"), 12'000)));
  ASSERT_TRUE(repo_->Append(ctx_, fixtures::Nord(), false,
                            fixtures::Weighing("A-2", fixtures::At("2025-03-07T09:00:00Z"))));
  const auto blocking = [](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> {
    return true;
  };
  const auto allowing = [](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> {
    return false;
  };
  const auto unreadable = [](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> {
    return errs::Fail(errs::New("settings unreadable"));
  };
  struct Case {
    const char* name;
    BlockOnDeviation block;
    std::string order;
    std::string code;
  };
  const Case cases[] = {
      {"exceeded, blocking", blocking, "A-1", "weighing.item_tolerance_exceeded"},
      {"exceeded, no setting", nullptr, "A-1", "weighing.item_tolerance_exceeded"},
      {"exceeded, allowed", allowing, "A-1", ""},
      {"exceeded, setting unreadable", unreadable, "A-1", "settings unreadable"},
      {"within", blocking, "A-2", ""},
      {"no protocol", blocking, "A-3", ""},
      {"a number the journal cannot hold", blocking, "A 4", ""},
  };
  // A new guard per row, over the same journal: the guard only reads, so the rows do not depend on
  // their order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const domain::orders::ReleaseGuard guard = ReleaseGuardOver(repo_, c.block);
    EXPECT_EQ(
        GuardCode(guard(ctx_, fixtures::Nord(), domain::orders::ParseOrderNumber(c.order).value())),
        c.code);
  }
}

}  // namespace
}  // namespace kalvento::repository::weighing
