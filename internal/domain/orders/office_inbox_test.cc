/*
 * Tests how the office inbox is assembled, using five fixed rows at a fixed time. InboxFixture
 * builds rows, view and approvals that belong together by position, and the tests pass them to
 * AssembleOfficeInbox to check the kept rows, the counts, the progress flags and the time until
 * which the answer holds. Entries point into the fixture's lists, so the fixture has to outlive
 * the answer.
 */
#include "internal/domain/orders/office_inbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/domain/orders/orders_test_support.h"

namespace kalvento::domain::orders {
namespace {

using std::chrono::hours;

// A fixed instant keeps the rows' ages the same whenever the tests run.
const clock::Instant kInboxNow = clock::Instant(std::chrono::seconds(1'800'000'000));

// Without a created argument the row has no creation time, and so no age that could change.
OfficeRow InboxRow(std::string_view number, Status status, clock::Instant created = {}) {
  OfficeRow r;
  // Assigns the Order part only; the names, city and other office fields keep their defaults.
  static_cast<Order&>(r) = fixtures::MakeOrder(number, status);
  r.channel = kChannelShipping;
  r.created_at = created;
  return r;
}

// Four rows the workflow shows and one it does not: A-1 ready for filling
// and waiting for an approval, A-2 ready to be picked up, A-3 stale with a
// write under way, A-4 shown but asked for more evidence, A-5 hidden.
struct InboxFixture {
  std::vector<OfficeRow> rows;
  OfficeInboxView view;
  std::vector<IntakeApproval> approvals;

  InboxFixture() {
    // A-3 is 20 days old, above the default limit of 14, while A-1 is 1 day old and A-2 is 2, so
    // A-3 alone is stale.
    rows = {InboxRow("A-1", kStatusConfirmed, kInboxNow - hours(24)),
            InboxRow("A-2", kStatusPickupReady, kInboxNow - hours(48)),
            InboxRow("A-3", kStatusInProcess, kInboxNow - hours(24 * 20)),
            InboxRow("A-4", kStatusNew), InboxRow("A-5", kStatusConfirmed)};
    // Blocks A-3 from progressing even though its view entry below has fulfilment_free set.
    rows[2].status_pending = true;
    rows[1].delivery_method = "dhl-express";
    // One entry for each row, hidden ones included. A-5 is marked ready for filling, so the ready
    // count would rise to 2 if hidden rows were counted.
    view.by_row = {
        {.open = true,
         .visible = true,
         .room = "shipping",
         .filling_ready = true,
         .fulfilment_free = true},
        {.open = true,
         .visible = true,
         .room = "pickup",
         .filling_ready = false,
         .fulfilment_free = true},
        {.open = true,
         .visible = true,
         .room = "shipping",
         .filling_ready = true,
         .fulfilment_free = true},
        {.open = true,
         .visible = true,
         .room = "",
         .filling_ready = false,
         .fulfilment_free = false},
        {.open = true,
         .visible = false,
         .room = "",
         .filling_ready = true,
         .fulfilment_free = true},
    };
    // Indexes into both rows and by_row.
    view.visible = {0, 1, 2, 3};
    // Approvals run parallel to visible, not to rows: four entries for five rows. The positions
    // agree here only because the hidden row comes last.
    approvals.resize(4);
    // A-1 is required but not approved, hence pending; A-2 is required and approved; A-3 and A-4
    // keep the defaults, which the "waiting" filter selects.
    approvals[0].required = true;
    approvals[1].required = true;
    approvals[1].approved = true;
  }

  std::vector<std::string> Numbers(const OfficeInboxQuery& query) const {
    const OfficeInboxAnswer answer =
        AssembleOfficeInbox(kInboxNow, query, {}, rows, view, approvals, nullptr);
    // The numbers are copied out, so the result does not depend on the answer or its pointers.
    std::vector<std::string> out;
    for (const OfficeInboxEntry& e : answer.orders) out.push_back(e.row->number.String());
    return out;
  }
};

TEST(OfficeInboxTest, TheQueryKeepsRowsAndTheSummaryCountsTheWholeInbox) {
  const InboxFixture f;
  struct Case {
    const char* name;
    OfficeInboxQuery query;
    std::vector<std::string> want;
  };
  const auto with = [](auto set) {
    OfficeInboxQuery q;
    set(q);
    return q;
  };
  // A-1 is missing under "ready" because its approval is pending, and A-2 under "required" because
  // it already has one. A-4 has an empty room and so matches no room filter. The query "a-4" finds
  // "A-4" because both sides are lower-cased.
  const Case cases[] = {
      {"everything", {}, {"A-1", "A-2", "A-3", "A-4"}},
      {"approval required", with([](auto& q) { q.approval = "required"; }), {"A-1"}},
      {"approved", with([](auto& q) { q.approval = "approved"; }), {"A-2"}},
      {"waiting", with([](auto& q) { q.approval = "waiting"; }), {"A-3", "A-4"}},
      {"any approval", with([](auto& q) { q.approval = "any"; }), {"A-1", "A-2", "A-3", "A-4"}},
      {"ready", with([](auto& q) { q.only_ready = true; }), {"A-3"}},
      {"stale", with([](auto& q) { q.only_stale = true; }), {"A-3"}},
      {"pickup ready", with([](auto& q) { q.only_pickup_ready = true; }), {"A-2"}},
      {"the shipping room", with([](auto& q) { q.fulfillment = "shipping"; }), {"A-1", "A-3"}},
      {"the office filter", with([](auto& q) { q.filter.query = "a-4"; }), {"A-4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f.Numbers(c.query), c.want);
    const OfficeInboxAnswer answer =
        AssembleOfficeInbox(kInboxNow, c.query, {}, f.rows, f.view, f.approvals, nullptr);
    // The counts are the same in every case, since rows are counted before the query drops them;
    // the total is 4 because A-5 is not visible.
    EXPECT_EQ(answer.summary.total, 4);
    EXPECT_EQ(answer.summary.approval_required, 1);
    EXPECT_EQ(answer.summary.ready, 1);
    EXPECT_EQ(answer.summary.stale, 1);
    EXPECT_EQ(answer.summary.pickup_ready, 1);
  }
}

TEST(OfficeInboxTest, EachRowSaysWhetherItMayProgressAndTheListsNameTheKeptRows) {
  const InboxFixture f;
  const std::vector<DeliveryOption> options = {{.value = "dhl-express", .label = "first"},
                                               {.value = "dhl-express", .label = "Express"}};
  const OfficeInboxAnswer answer =
      AssembleOfficeInbox(kInboxNow, {}, options, f.rows, f.view, f.approvals, nullptr);
  // Stops the test on a wrong size, because the loop below indexes the entries.
  ASSERT_EQ(answer.orders.size(), 4u);
  struct Want {
    bool without_approval;
    bool progress;
    std::string room;
  };
  // The first flag ignores the approval and the second also needs it not to be pending, which is
  // why they differ for A-1 alone.
  const Want want[] = {
      {true, false, "shipping"},   // waits for its approval
      {true, true, "pickup"},      // past the watched steps
      {false, false, "shipping"},  // a write is under way
      {false, false, ""},          // the policy asks more evidence
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answer.orders[i].can_progress_without_intake_approval, want[i].without_approval);
    EXPECT_EQ(answer.orders[i].can_progress, want[i].progress);
    EXPECT_EQ(answer.orders[i].room, want[i].room);
    // Compares addresses: the entry must point at the caller's approval, not at a copy.
    EXPECT_EQ(answer.orders[i].approval, &f.approvals[i]);
  }
  // The last label given for a value names it.
  EXPECT_EQ(answer.orders[1].delivery_label, "Express");
  // No option matches the delivery value of A-1, so its label stays empty.
  EXPECT_EQ(answer.orders[0].delivery_label, "");
  // A-3 is listed as ready although it may not progress: readiness looks at filling and approval,
  // not at a write under way.
  EXPECT_EQ(answer.ready, std::vector<std::string>{"A-3"});
  EXPECT_EQ(answer.stale, std::vector<std::string>{"A-3"});
  EXPECT_EQ(answer.pickup_ready, std::vector<std::string>{"A-2"});
  // Without approvals no row waits for one.
  const OfficeInboxAnswer unapproved =
      AssembleOfficeInbox(kInboxNow, {}, options, f.rows, f.view, {}, nullptr);
  EXPECT_EQ(unapproved.summary.approval_required, 0);
  // The same row could not progress above, where its approval was pending.
  EXPECT_TRUE(unapproved.orders[0].can_progress);
}

TEST(OfficeInboxTest, TheAnswerHoldsUntilTheFirstRowsAgeChanges) {
  InboxFixture f;
  const OfficeInboxAnswer answer =
      AssembleOfficeInbox(kInboxNow, {}, {}, f.rows, f.view, f.approvals, nullptr);
  // Takes the minimum over the visible rows with the same AgeUnchangedUntil, so this checks the
  // choice of the earliest time, not how a row's time is computed.
  clock::Instant want = clock::Instant::max();
  for (std::size_t i : f.view.visible)
    want = std::min(want, f.rows[i].AgeUnchangedUntil(kInboxNow));
  EXPECT_EQ(answer.until, want);
  // Rules out that both sides were equal merely because no row set a limit.
  EXPECT_LT(answer.until, clock::Instant::max());
  // Rows without a creation time never change their age.
  for (OfficeRow& row : f.rows) row.created_at = {};
  EXPECT_EQ(AssembleOfficeInbox(kInboxNow, {}, {}, f.rows, f.view, f.approvals, nullptr).until,
            clock::Instant::max());
}

}  // namespace
}  // namespace kalvento::domain::orders
