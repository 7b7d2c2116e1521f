/*
 * Tests the assignment against in-memory doubles for the prescription source, the targeted order
 * source and the office cache. The fixture holds the switches and call logs that the doubles
 * share, and the tests set the switches, run a preview followed by an assignment, and then check
 * both the answer and what was written or read. Counts of writes and lease runs prove how far a
 * refused assignment got.
 */
#include "internal/integrations/dashboardshop/prescription_assignment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/domain/prescriptions/prescriptions_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/apperr/apperr_test_support.h"

namespace kalvento::integrations::dashboardshop {

namespace rx = domain::prescriptions;

namespace {

using apperr::testing::CodeOf;

// The platform's two records: unlinked until the link is written.
class LinkingSource final : public rx::AssignmentSource {
 public:
  rx::Capabilities Capabilities() override { return {.mode = "interim"}; }
  errs::Result<rx::AssignmentState> ReadAssignment(const ctx::Context&, const tenant::ID&,
                                                   std::string_view id, std::string_view number,
                                                   std::string_view order) override {
    rx::AssignmentState s{.prescription_id = std::string(id),
                          .prescription_number = std::string(number),
                          .order_number = std::string(order)};
    // Once linked, each record names the other: the prescription side carries the order number and
    // the order side the prescription id.
    if (linked) {
      s.linked_order_number = s.order_number;
      s.order_prescription_id = s.prescription_id;
    }
    return s;
  }
  errs::Result<void> WriteAssignment(const ctx::Context&, const tenant::ID&,
                                     const rx::AssignmentState&) override {
    // The counter tells one write from several, which the flag alone could not.
    ++writes;
    linked = true;
    return {};
  }
  bool linked = false;
  int writes = 0;
};

// An order source that takes targeted refreshes.
class TargetedOrders final : public shop::OrderObservationRefresh {
 public:
  errs::Result<void> RefreshOrderFrom(const ctx::Context& c, const tenant::ID&,
                                      std::string_view number,
                                      const shop::OrderObservationRead& read) override {
    // Logged before the read, so a failing read still leaves a trace of the attempt.
    numbers.emplace_back(number);
    KV_TRY(read(c));
    return {};
  }
  std::vector<std::string> numbers;
};

// The defaults describe the plain successful path: writes are real, no demonstration mode, no
// targeted source, and an office refresh that succeeds.
struct PrescriptionAssignmentTest : ::testing::Test {
  const ctx::Context c = ctx::Background();
  const tenant::ID nord = tenant::MustParse("nord");
  const rx::AssignmentSelection selection{
      .prescription_id = "rx-1", .prescription_number = "R-100", .order_number = "1042"};
  std::shared_ptr<LinkingSource> source = std::make_shared<LinkingSource>();
  std::shared_ptr<rx::fixtures::ScriptedLease> lease =
      std::make_shared<rx::fixtures::ScriptedLease>();
  bool dry_run = false;
  errs::Result<bool> rehearsing = false;
  // Null until a test sets it, which makes the assignment take the office path.
  std::shared_ptr<TargetedOrders> targeted;
  errs::Result<void> office_answer{};
  std::vector<std::string> office_calls;
  std::vector<std::string> dashboard_reads;

  // The callables capture the fixture and look at its fields when called, so a switch changed
  // after this still takes effect. The source and lease pointers are copied here, so replacing
  // them later would not.
  AssignmentParts Parts() {
    return AssignmentParts{
        .service = {.source = source, .lease = lease},
        .dry_run = [this] { return dry_run; },
        .rehearsing = [this](const ctx::Context&, const tenant::ID&) { return rehearsing; },
        .history = [](const ctx::Context&, const tenant::ID&)
            -> errs::Result<shop::OrderHistoryWindow> { return shop::OrderHistoryWindow(45); },
        .targeted = [this](const ctx::Context&, const tenant::ID&)
            -> errs::Result<std::shared_ptr<shop::OrderObservationRefresh>> { return targeted; },
        .dashboard_order = [this](const ctx::Context&, const tenant::ID&,
                                  std::string_view number) -> errs::Result<shop::Order> {
          dashboard_reads.emplace_back(number);
          return shop::Order{};
        },
        .office_refresh = [this](const ctx::Context& rc, const tenant::ID& pharmacy,
                                 std::string_view number, const ShopOrderRead& read,
                                 std::int64_t days) -> errs::Result<void> {
          // The entry joins number and history days, so order 1042 with the 45-day window above is
          // logged as "1042 45".
          office_calls.push_back(std::string(number) + " " + std::to_string(days));
          KV_TRY(read(rc, pharmacy, number));
          return office_answer;
        },
    };
  }
  // The version has to come from a preview of the same selection. If that preview fails, the
  // expectation records it and the assignment still runs with an empty version.
  errs::Result<rx::AssignmentState> Assign(PrescriptionAssignment& a) {
    auto preview = a.Preview(c, nord, selection);
    EXPECT_TRUE(preview) << preview.error().Message();
    return a.Assign(c, nord, preview ? preview->version : "", selection);
  }
};

TEST_F(PrescriptionAssignmentTest, RehearsalsAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    bool dry_run;
    errs::Result<bool> rehearsing;
    std::string want;
  };
  // In the last case the mode cannot be read, and that error must come through with its own
  // message instead of turning into the unavailable refusal.
  const std::vector<Case> cases = {
      {"dry run", true, false, rx::kErrAssignmentUnavailable.Message()},
      {"demonstration", false, true, rx::kErrAssignmentUnavailable.Message()},
      {"mode unreadable", false, errs::Fail(errs::New("setup: unreadable")), "setup: unreadable"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    dry_run = tc.dry_run;
    rehearsing = tc.rehearsing;
    PrescriptionAssignment a(Parts());
    auto assigned = Assign(a);
    ASSERT_FALSE(assigned);
    EXPECT_EQ(assigned.error().Message(), tc.want);
    // The lease and source are shared by the whole loop, so zero here covers the earlier cases
    // too. The preview made on the way must not raise either count.
    EXPECT_EQ(lease->runs, 0);
    EXPECT_EQ(source->writes, 0);
  }
}

TEST_F(PrescriptionAssignmentTest, TheLinkIsMadeAndTheOrderReadAgainThroughTheOfficeCache) {
  PrescriptionAssignment a(Parts());
  auto assigned = Assign(a);
  ASSERT_TRUE(assigned) << assigned.error().Message();
  EXPECT_EQ(assigned->linked_order_number, "1042");
  EXPECT_EQ(source->writes, 1);
  // One entry shows that the history window reached the refresh, and the single dashboard read
  // below shows that the cache used the reader it was given.
  EXPECT_EQ(office_calls, std::vector<std::string>{"1042 45"});
  EXPECT_EQ(dashboard_reads, std::vector<std::string>{"1042"});
}

TEST_F(PrescriptionAssignmentTest, AnOrderSourceThatTakesTheRefreshIsAskedInstead) {
  targeted = std::make_shared<TargetedOrders>();
  PrescriptionAssignment a(Parts());
  auto assigned = Assign(a);
  ASSERT_TRUE(assigned) << assigned.error().Message();
  EXPECT_EQ(targeted->numbers, std::vector<std::string>{"1042"});
  // The dashboard is still read once, because the targeted source calls back into the same reader.
  EXPECT_EQ(dashboard_reads, std::vector<std::string>{"1042"});
  EXPECT_TRUE(office_calls.empty());
}

TEST_F(PrescriptionAssignmentTest, AFailedRefreshLeavesTheLinkStandingAndSaysSo) {
  const errs::Error unreachable = errs::New("office: the dashboard did not answer");
  office_answer = errs::Fail(unreachable);
  PrescriptionAssignment a(Parts());
  auto assigned = Assign(a);
  ASSERT_FALSE(assigned);
  EXPECT_EQ(CodeOf(assigned.error()), "resource.precondition_failed");
  // The caller sees the outer code, while the original office error can still be found in the
  // chain.
  EXPECT_TRUE(errs::Is(assigned.error(), unreachable));
  EXPECT_EQ(source->writes, 1);
  EXPECT_TRUE(source->linked);
}

TEST_F(PrescriptionAssignmentTest, AnUnusableOrderNumberIsRefusedBeforeTheWrite) {
  PrescriptionAssignment a(Parts());
  rx::AssignmentSelection blank = selection;
  blank.order_number = " ";
  // Calls Assign directly, without a preview, since the blank number has to be refused before the
  // lease is taken, whatever the version says.
  auto assigned = a.Assign(c, nord, std::string(64, 'a'), blank);
  ASSERT_FALSE(assigned);
  EXPECT_EQ(source->writes, 0);
  EXPECT_EQ(lease->runs, 0);
}

}  // namespace
}  // namespace kalvento::integrations::dashboardshop
