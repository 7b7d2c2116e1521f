#include "internal/domain/orders/office_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/orders/orders_test_support.h"

namespace kalvento::domain::orders {
namespace {

OfficeRow Row(std::string_view number, Status status, Channel channel = kChannelShipping) {
  OfficeRow r;
  static_cast<Order&>(r) = fixtures::MakeOrder(number, status);
  r.channel = channel;
  return r;
}

TEST(OfficeViewTest, TheInboxNamesADeliveryForEveryRow) {
  struct Case {
    const char* name;
    std::string delivery;
    Channel channel;
    std::string want;
  };
  const Case cases[] = {
      {"its own word", " express ", kChannelShipping, "express"},
      {"a pickup without a word", "", kChannelPickup, "pickup"},
      {"a shipment without a word", "  ", kChannelShipping, "standard"},
      {"neither", "", kChannelUnknown, "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfficeRow row = Row("A-1", kStatusConfirmed, c.channel);
    row.delivery = c.delivery;
    EXPECT_EQ(OfficeDeliveryText(row), c.want);
  }
}

TEST(OfficeViewTest, ARowTheOfficeDoesNotListIsLeftUnjudged) {
  const workflow::Policy policy = workflow::Defaults();
  for (const Status status : {kStatusComplete, kStatusCanceled}) {
    SCOPED_TRACE(std::string(status.String()));
    const OfficeInboxRow closed = OfficeInboxRowOf(policy, Row("A-1", status), true);
    EXPECT_FALSE(closed.open);
    EXPECT_FALSE(closed.visible);
    EXPECT_TRUE(closed.room.empty());
    // Asked for every row, it is judged as any other.
    EXPECT_TRUE(OfficeInboxRowOf(policy, Row("A-1", status), false).open);
  }
}

TEST(OfficeViewTest, ANewViewWorksOutOnlyTheRowsTheWorkflowSeesOtherwise) {
  auto policy = std::make_shared<const workflow::Policy>(workflow::Defaults());
  auto rows = std::make_shared<const std::vector<OfficeRow>>(std::vector<OfficeRow>{
      Row("A-1", kStatusConfirmed), Row("A-2", kStatusInProcess), Row("A-3", kStatusNew)});
  OfficeInboxView earlier = MakeOfficeInboxView(rows, *rows, true, policy, nullptr);
  ASSERT_EQ(earlier.by_row.size(), 3u);
  // Marks on the earlier entries tell a taken entry from one worked out.
  for (OfficeInboxRow& entry : earlier.by_row) entry.room = "taken";

  std::vector<OfficeRow> changed = *rows;
  changed[1].status = kStatusManufactured;
  changed[2].first_name = "Another name, which the workflow does not read";
  auto next_rows = std::make_shared<const std::vector<OfficeRow>>(changed);
  const OfficeInboxView next = MakeOfficeInboxView(next_rows, *next_rows, true, policy, &earlier);
  EXPECT_EQ(next.rows, next_rows);
  EXPECT_EQ(next.by_row[0].room, "taken");
  EXPECT_NE(next.by_row[1].room, "taken");
  EXPECT_EQ(next.by_row[2].room, "taken");
  // Only the row alike in every member keeps its edition; each other one
  // has one no row had before.
  EXPECT_EQ(next.by_row[0].edition, earlier.by_row[0].edition);
  std::set<std::uint64_t> editions;
  for (const OfficeInboxView* view : {&std::as_const(earlier), &next}) {
    for (const OfficeInboxRow& entry : view->by_row) {
      EXPECT_NE(entry.edition, 0u);
      editions.insert(entry.edition);
    }
  }
  EXPECT_EQ(editions.size(), 5u);

  // Under another policy nothing is taken.
  workflow::Policy other = workflow::Defaults();
  other.pickup.statuses = {"new"};
  ASSERT_FALSE(other == *policy);
  const OfficeInboxView renewed = MakeOfficeInboxView(
      next_rows, *next_rows, true, std::make_shared<const workflow::Policy>(other), &earlier);
  for (const OfficeInboxRow& entry : renewed.by_row) EXPECT_NE(entry.room, "taken");

  // The visible rows are the entries that say so, in order.
  std::vector<std::size_t> visible;
  for (std::size_t i = 0; i < renewed.by_row.size(); ++i) {
    if (renewed.by_row[i].visible) visible.push_back(i);
  }
  EXPECT_EQ(renewed.visible, visible);
}

// The approvals of a view of changed rows: a visible row at the same place
// of the same order takes its approval from the earlier view, every other
// one is read; without an earlier view, or one whose approvals do not fit
// it, every row is read.
TEST(OfficeViewTest, ApprovalsAreReadAgainOnlyForOrdersThatChanged) {
  auto policy = std::make_shared<const workflow::Policy>(workflow::Defaults());
  std::vector<OfficeRow> before = {Row("A-1", kStatusConfirmed), Row("A-2", kStatusInProcess),
                                   Row("A-3", kStatusNew), Row("A-4", kStatusConfirmed)};
  auto earlier_rows = std::make_shared<const std::vector<OfficeRow>>(before);
  const OfficeInboxView earlier =
      MakeOfficeInboxView(earlier_rows, *earlier_rows, true, policy, nullptr);
  ASSERT_EQ(earlier.visible.size(), 4u);
  std::vector<std::string> read;
  const auto reader = [&](const OfficeRow& row) -> errs::Result<IntakeApproval> {
    read.push_back(row.number.String());
    return IntakeApproval{.required = true,
                          .approved = false,
                          .signed_by = "read " + row.number.String(),
                          .signed_at = {},
                          .method = ""};
  };
  std::vector<IntakeApproval> kept(4);
  for (std::size_t i = 0; i < kept.size(); ++i)
    kept[i].signed_by = "kept " + before[i].number.String();
  const EarlierApprovals from{.view = &earlier, .approvals = &kept};

  std::vector<OfficeRow> changed = before;
  changed[1].status = kStatusConfirmed;       // the workflow sees it otherwise
  changed[2].intake_fingerprint = "another";  // the workflow does not, the order does
  changed[3].first_name = "Another name";     // nothing of the order changed
  auto rows = std::make_shared<const std::vector<OfficeRow>>(changed);
  const OfficeInboxView next = MakeOfficeInboxView(rows, *rows, true, policy, &earlier);
  ASSERT_EQ(next.visible.size(), 4u);
  auto approvals = ViewApprovals(next, *rows, &from, reader);
  ASSERT_TRUE(approvals);
  std::vector<std::string> signers;
  for (const IntakeApproval& a : *approvals) signers.push_back(a.signed_by);
  EXPECT_EQ(signers, (std::vector<std::string>{"kept A-1", "read A-2", "read A-3", "kept A-4"}));
  EXPECT_EQ(read, (std::vector<std::string>{"A-2", "A-3"}));

  // Moved rows are read where they stand now; so is every row without an
  // earlier view or with approvals that do not fit it.
  std::vector<OfficeRow> moved = before;
  std::swap(moved[0], moved[3]);
  rows = std::make_shared<const std::vector<OfficeRow>>(moved);
  const OfficeInboxView swapped = MakeOfficeInboxView(rows, *rows, true, policy, &earlier);
  const std::vector<IntakeApproval> short_list(1);
  const EarlierApprovals unfit{.view = &earlier, .approvals = &short_list};
  for (const EarlierApprovals* given :
       {&from, &unfit, static_cast<const EarlierApprovals*>(nullptr)}) {
    read.clear();
    ASSERT_TRUE(ViewApprovals(swapped, *rows, given, reader));
    const std::vector<std::string> want =
        given == &from ? std::vector<std::string>{"A-4", "A-1"}
                       : std::vector<std::string>{"A-4", "A-2", "A-3", "A-1"};
    EXPECT_EQ(read, want);
  }
}

}  // namespace
}  // namespace kalvento::domain::orders
