#include "internal/repository/prescriptions/lease.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/domain/prescriptions/assignment.h"
#include "internal/domain/prescriptions/manual.h"
#include "internal/domain/prescriptions/prescriptions_test_support.h"
#include "internal/store/lease/store_records.h"
#include "internal/store/sealing/store_cipher.h"
#include "internal/store/storetest/integration/stack.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::repository::prescriptions {
namespace {

namespace dp = domain::prescriptions;
namespace fx = domain::prescriptions::fixtures;

// Two processes' views of one schema, each with its own pool, layers and
// leases, so that exclusion can only come from the stored lease record.
class PrescriptionLeaseTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    a_ = stack_;
    auto other = OpenOther();
    ASSERT_TRUE(other) << other.error().Message();
    b_ = *other;
    source_->catalog = {fx::Product("flower", "100", "Flower", "10")};
    source_->prescriptions = {fx::Rx("rx-1", {fx::Line("100", "1")}),
                              fx::Rx("rx-2", {fx::Line("100", "1")})};
  }

  std::shared_ptr<StoreLease> LeaseOf(store::storetest::integration::Stack& stack) {
    return std::make_shared<StoreLease>(store::lease::New(
        store::lease::NewStoreRecords(*stack.housekeeping), std::chrono::minutes(30),
        [] { return clock::Now(); }, [] { return store::sealing::MintLeaseID(); }));
  }

  store::storetest::integration::Stack a_;
  store::storetest::integration::Stack b_;
  std::shared_ptr<fx::RefreshingSource> source_ = std::make_shared<fx::RefreshingSource>();
};

TEST_F(PrescriptionLeaseTest, HolderOnAnotherStoreExcludesManualWritesAndAssignments) {
  const dp::ManualService service{
      .source = source_, .refresher = source_.get(), .lease = LeaseOf(b_)};
  const std::shared_ptr<StoreLease> holder = LeaseOf(a_);
  bool held = false;
  const dp::LeaseRun run = holder->RunExclusive(
      ctx_, fx::Pharmacy(), dp::kLeaseName, [&](const ctx::Context&) -> errs::Result<void> {
        held = true;
        auto confirmed = service.Confirm(ctx_, fx::Pharmacy(), {"rx-1", "rx-2"});
        EXPECT_TRUE(confirmed) << confirmed.error().Message();
        for (const dp::Outcome& o : confirmed.value_or(std::vector<dp::Outcome>{})) {
          EXPECT_EQ(o.reason, dp::Reason(dp::kReasonLeaseUnavailable)) << o.prescription_id;
          EXPECT_FALSE(o.ok);
        }
        auto canceled = service.Cancel(ctx_, fx::Pharmacy(), {"rx-2"});
        EXPECT_EQ(canceled.value().at(0).reason, dp::Reason(dp::kReasonLeaseUnavailable));
        // Another pharmacy's lease is its own.
        auto other = service.Cancel(ctx_, tenant::MustParse("apotheke-sued"), {"rx-9"});
        EXPECT_TRUE(other.value().at(0).ok);
        return {};
      });
  ASSERT_TRUE(run.ran);
  ASSERT_FALSE(run.err) << run.err.Message();
  EXPECT_TRUE(held);
  ASSERT_EQ(source_->writes.size(), 1u);
  EXPECT_EQ(source_->writes[0].prescription_id, "rx-9");

  // Given back: the other store's service writes now.
  auto confirmed = service.Confirm(ctx_, fx::Pharmacy(), {"rx-1", "rx-2"});
  ASSERT_TRUE(confirmed) << confirmed.error().Message();
  EXPECT_TRUE(confirmed->at(0).ok);
  EXPECT_TRUE(confirmed->at(1).ok);
}

TEST_F(PrescriptionLeaseTest, AssignmentDoesNotWaitForAHeldLease) {
  class Unlinked : public dp::AssignmentSource {
   public:
    dp::Capabilities Capabilities() override { return {.mode = "interim", .test_mode = false}; }
    errs::Result<dp::AssignmentState> ReadAssignment(const ctx::Context&, const tenant::ID&,
                                                     std::string_view id, std::string_view number,
                                                     std::string_view order) override {
      return dp::AssignmentState{.prescription_id = std::string(id),
                                 .prescription_number = std::string(number),
                                 .order_number = std::string(order),
                                 .status = dp::kStatusNew};
    }
    errs::Result<void> WriteAssignment(const ctx::Context&, const tenant::ID&,
                                       const dp::AssignmentState&) override {
      ADD_FAILURE() << "written while the lease was held elsewhere";
      return {};
    }
  };
  const dp::AssignmentService service{.source = std::make_shared<Unlinked>(), .lease = LeaseOf(b_)};
  const dp::AssignmentSelection selection{"rx-1", "R-1", "B-1"};
  auto preview = service.Preview(ctx_, fx::Pharmacy(), selection);
  ASSERT_TRUE(preview) << preview.error().Message();
  const dp::LeaseRun run = LeaseOf(a_)->RunExclusive(
      ctx_, fx::Pharmacy(), dp::kLeaseName, [&](const ctx::Context&) -> errs::Result<void> {
        auto assigned = service.Assign(ctx_, fx::Pharmacy(), selection, preview->version);
        EXPECT_FALSE(assigned);
        if (!assigned) {
          EXPECT_EQ(assigned.error(), dp::kErrAssignmentUnavailable);
        }
        return {};
      });
  EXPECT_TRUE(run.ran);
}

}  // namespace
}  // namespace kalvento::repository::prescriptions
