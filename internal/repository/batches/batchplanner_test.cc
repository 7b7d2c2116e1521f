#include "internal/repository/batches/batchplanner.h"

#include <gtest/gtest.h>

#include "internal/domain/batchproduction/batchproduction_test_support.h"
#include "internal/integrations/release/signer.h"
#include "internal/repository/batches/repository.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::repository::batches::batchplanner_test {
namespace {

namespace bp = domain::batchproduction;
namespace bfx = bp::fixtures;
namespace st = domain::stations;

class PlannerTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    runs_ = std::make_shared<repository::batches::Repository>(*st_);
    signer_ = integrations::release::NewSigner(std::string(32, 'k')).value();
    planner_ = NewBatchProductionPlanner(runs_, bp::Verifiers{signer_, nullptr},
                                         [] { return bfx::At("2025-04-01T10:00:00Z"); });
  }

  // A released run with `left` packages of 5 g, usable for 30 more days.
  void Stock(std::string_view charge, std::int64_t left) {
    bp::Batch run = bfx::OpenRun(charge);
    run.sold_count = run.package_count - left;
    run.usable_until = bfx::At("2025-05-01T10:00:00Z");
    bp::Releaser releaser(std::make_unique<bfx::TestClock>(run.created_at), signer_, nullptr);
    ASSERT_TRUE(releaser.Release(bfx::Nord(), &run, bp::ReleaseRequest{.pharmacist = "A"}));
    ASSERT_TRUE(runs_->Save(ctx_, bfx::Nord(), run));
  }

  static st::Order Order(std::string number, std::int64_t mg) {
    st::Order o;
    o.number = std::move(number);
    o.items.push_back(st::OrderItem{.name = "Amnesia Haze",
                                    .pzn = "12345678",
                                    .product_id = "",
                                    .product_key = "",
                                    .grams = domain::inventory::Grams(mg)});
    return o;
  }

  std::shared_ptr<repository::batches::Repository> runs_;
  std::shared_ptr<const integrations::release::Signer> signer_;
  std::shared_ptr<BatchProductionPlanner> planner_;
};

TEST_F(PlannerTest, PlansByOrderNumber) {
  auto none = planner_->Plans(ctx_, bfx::Nord(), {});
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->empty());

  Stock("K1", 3);
  auto plans = planner_->Plans(
      ctx_, bfx::Nord(),
      {Order("A-1", 10'000), Order("A-2", 50'000), Order("A-3", 5'000), Order("A-3", 99'000)});
  ASSERT_TRUE(plans) << plans.error().Message();
  ASSERT_EQ(plans->size(), 3u);
  const st::BatchProductionPlan& covered = plans->at("A-1");
  EXPECT_TRUE(covered.fully_batch_produced);
  ASSERT_EQ(covered.matches.size(), 1u);
  EXPECT_EQ(covered.matches[0].batch_production_number, "K1-D07");
  EXPECT_EQ(covered.matches[0].packages, 2);
  EXPECT_EQ(covered.matches[0].remaining, 1);
  EXPECT_FALSE(plans->at("A-2").fully_batch_produced);
  EXPECT_TRUE(plans->at("A-2").matches.empty());
  // The later order of a repeated number stands.
  EXPECT_FALSE(plans->at("A-3").fully_batch_produced);
}

class Source final : public bp::OrderSource {
 public:
  errs::Result<bp::SourceOrder> Order(const ctx::Context&, const tenant::ID&,
                                      std::string_view) override {
    return errs::Fail(errs::New("unused"));
  }
};

TEST_F(PlannerTest, CoverageNeedsBothSources) {
  auto clock = std::make_shared<bfx::TestClock>(bfx::At("2025-04-01T10:00:00Z"));
  auto none = OpenCoverage(*st_, runs_, CoverageSources{}, bp::Verifiers{}, clock);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_EQ(*none, nullptr);
  auto refused = OpenCoverage(*st_, runs_, CoverageSources{std::make_shared<Source>(), nullptr},
                              bp::Verifiers{}, clock);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "defektur: coverage needs the local order-detail snapshot");
}

}  // namespace
}  // namespace kalvento::repository::batches::batchplanner_test
