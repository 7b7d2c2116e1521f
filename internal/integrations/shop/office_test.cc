/*
 * Runs the partner office and its client against a simulated platform and judges them by what they
 * return and by the requests the platform logged. A test opens the platform with chosen orders,
 * reads, and then compares the log with the listings and batches the read should have cost. Where
 * an answer has to contradict an earlier one, a hook on the platform changes it on the way out.
 * The log and the hook belong to the fixture's platform, so the order of reads and checks within a
 * test matters.
 */
#include "internal/integrations/shop/office.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/integrations/shop/office_test_support.h"

namespace kalvento::integrations::shop::officereadtest {

namespace orders = domain::orders;
using officetest::BatchSizes;
using officetest::IsBatch;
using officetest::IsListing;
using officetest::ListingQueries;
using officetest::Member;
using officetest::NumbersOf;
using officetest::Rewrite;
using partnertest::HasCode;
using partnertest::PlatformOrder;

class OfficeReadTest : public partnertest::OrdersPlatformTest {
 protected:
  // Gives one entry per listing request, so a status read over three pages appears three times.
  // The log keeps growing during a test, so compare before the next read adds its own listings.
  std::vector<std::string> ListedStatuses() const {
    std::vector<std::string> out;
    for (const urlx::Values& q : ListingQueries(*platform_)) {
      out.push_back(q.Get("reservationStatus"));
    }
    return out;
  }
  static orders::OfficeFilter OnStatus(orders::Status status) {
    orders::OfficeFilter filter;
    filter.status = status;
    return filter;
  }
};

// The clock stands at Start() when the budget is made, which puts the deadline at exactly Start()
// plus 300 seconds. The callback that takes a duration succeeds at once, so the test spends no
// real time.
TEST(OfficeBudgetTest, AnOfficeReadMaySpendMoreThanARefreshRun) {
  partnertest::TestClock clock(partnertest::Start());
  OrderRefreshBudget budget = NewOfficeRefreshBudget(
      [](const ctx::Context&, std::chrono::nanoseconds) -> errs::Result<void> { return {}; },
      clock.Func(), nullptr);
  EXPECT_EQ(budget.Remaining(), 240);
  EXPECT_EQ(budget.deadline(), partnertest::Start() + std::chrono::seconds(300));
}

// Both statuses succeed with no rows and no request. The pharmacy is checked even so: a foreign
// one gets an error, not the empty success that the status alone would give.
TEST_F(OfficeReadTest, CompleteAndCanceledAreNeverRead) {
  Open({PlatformOrder("A-1", "complete"), PlatformOrder("A-2", "canceled")});
  for (orders::Status status : {orders::kStatusComplete, orders::kStatusCanceled}) {
    auto rows = partner_.office->OfficeOrders(c_, owner_, clock_.Now(), OnStatus(status));
    ASSERT_TRUE(rows) << rows.error().Message();
    EXPECT_TRUE(rows->empty());
  }
  // Checked after both passes of the loop, so a request for either status would show here.
  EXPECT_TRUE(platform_->Requests().empty());
  EXPECT_TRUE(
      HasCode(partner_.office->OfficeOrders(c_, tenant::MustParse("apotheke-nord"), clock_.Now(),
                                            OnStatus(orders::kStatusComplete)),
              "tenant.unknown"));
}

// Four orders go in and two come out, because complete and canceled are missing from the ten
// listed statuses.
TEST_F(OfficeReadTest, TheWholeOfficeIsTenStatusesFilteredLocally) {
  Open({PlatformOrder("A-1", "confirmed"), PlatformOrder("A-2", "onhold_other"),
        PlatformOrder("A-3", "complete"), PlatformOrder("A-4", "canceled")});
  auto all = partner_.office->OfficeOrders(c_, owner_, clock_.Now(), {});
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].number.String(), "A-1");
  EXPECT_EQ((*all)[1].number.String(), "A-2");
  EXPECT_EQ(ListedStatuses(),
            (std::vector<std::string>{
                "new", "confirmed", "inprocess", "manufactured", "pickupready", "delivered",
                "onhold_feedback", "onhold_doc_feedback", "onhold_missing_goods", "onhold_other"}));
  // Batches are not shared between statuses: A-1 is fetched for confirmed and A-2 for
  // onhold_other, which makes two batches of one instead of one batch of two.
  EXPECT_EQ(BatchSizes(*platform_), (std::vector<std::size_t>{1, 1}));

  // The lower-case text has to find A-2 and drop A-1, so matching ignores case.
  orders::OfficeFilter query;
  query.query = "a-2";
  auto one = partner_.office->OfficeOrders(c_, owner_, clock_.Now(), query);
  ASSERT_TRUE(one) << one.error().Message();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].number.String(), "A-2");
}

// 101 orders need three listing pages, and their records come in batches of 50 + 50 + 1.
TEST_F(OfficeReadTest, ManyOrdersCostPagesAndBatchesOfFifty) {
  Open(Orders("A", 101, "confirmed"));
  // Taken before the read, so that each record's lines_read_at can be held between this instant
  // and the clock afterwards. The checks are negated comparisons, so equal instants pass when the
  // clock has not moved.
  const clock::Instant before = clock_.Now();
  auto records = partner_.client->ReadPartnerOffice(c_, owner_, orders::kStatusConfirmed);
  ASSERT_TRUE(records) << records.error().Message();
  ASSERT_EQ(records->size(), 101u);
  EXPECT_EQ(ListedStatuses(), (std::vector<std::string>(3, "confirmed")));
  EXPECT_EQ(BatchSizes(*platform_), (std::vector<std::size_t>{50, 50, 1}));
  for (const Order& record : *records) {
    EXPECT_FALSE(record.lines.empty()) << record.number;
    EXPECT_FALSE(before > record.lines_read_at) << record.number;
    EXPECT_FALSE(record.lines_read_at > clock_.Now()) << record.number;
  }
}

// Each case alters one entry of a batch answer and leaves the listing alone, so the two disagree
// about one order. The other order is intact, yet the read must return an error and not the rows
// that still fit.
TEST_F(OfficeReadTest, ABrokenPromiseFailsTheWholeRead) {
  struct Case {
    std::string name;
    std::function<bool(const shoptest::Logged&)> picks;
    std::function<void(const shoptest::Logged&, jsonx::Value&)> change;
  };
  const std::vector<Case> cases = {
      {"a batch without the record", IsBatch,
       [](const shoptest::Logged&, jsonx::Value& d) {
         // Index 1 exists because the two confirmed orders opened below share one batch.
         Member(Member(d, "orders").array()[1], "order") = jsonx::Value();
       }},
      {"a record paid in between", IsBatch,
       [](const shoptest::Logged&, jsonx::Value& d) {
         Member(Member(Member(d, "orders").array()[0], "order"), "paymentStatus") =
             jsonx::Value::String("paid");
       }},
      {"a record created at another time", IsBatch,
       [](const shoptest::Logged&, jsonx::Value& d) {
         Member(Member(Member(d, "orders").array()[0], "order"), "createdAt") =
             jsonx::Value::String("2020-01-01T00:00:00Z");
       }},
  };
  Open(Orders("A", 2, "confirmed"));
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Rewrite(*platform_, tc.picks, tc.change);
    auto rows = partner_.office->OfficeSnapshotRows(c_, owner_, clock_.Now());
    EXPECT_TRUE(HasCode(rows, "order.source_mismatch"))
        << (rows ? "succeeded" : rows.error().Message());
  }
}

// A-01 is first listed as confirmed. The hook moves it when the listing for inprocess arrives, and
// confirmed is listed before that, so the same number turns up under both statuses.
TEST_F(OfficeReadTest, AnOrderListedUnderTwoStatusesFailsTheRead) {
  Open(Orders("A", 2, "confirmed"));
  // The order moves on once its first listing was read in full.
  platform_->SetHook([this](const shoptest::Logged& r) -> std::optional<shoptest::Override> {
    if (IsListing(r) && urlx::ParseQuery(r.query).first.Get("reservationStatus") == "inprocess") {
      auto moved = platform_->simulator().SetStatus(ctx::Background(), owner_, "A-01",
                                                    StatusWrite{.to = orders::kStatusInProcess});
      EXPECT_TRUE(moved) << moved.error().Message();
    }
    // Without an override the platform answers by itself, and so from the state just changed.
    return std::nullopt;
  });
  // The default status asks for the whole office; a read of a single status could not meet A-01
  // twice.
  EXPECT_TRUE(HasCode(partner_.client->ReadPartnerOffice(c_, owner_, orders::Status{}),
                      "order.source_mismatch"));
}

// A marker has to match in both office and pharmacy. The first two cases get one of them wrong
// each, and the read still returns its two rows but leaves the marker unfilled.
TEST_F(OfficeReadTest, OnlyTheRefreshsOwnMarkerIsFilled) {
  Open(Orders("A", 2, "confirmed"));
  // Built from the same client options as the fixture's partner, so the two offices differ in
  // identity and not in configuration.
  PartnerParts other_partner = partnertest::PartsFor(platform_->ClientOptions());
  // The context carries the shared pointer, so the caller can inspect afterwards what the read
  // wrote into the marker.
  const auto read_under = [&](std::shared_ptr<CompleteOfficeRead> marker) {
    auto rows = partner_.office->OfficeSnapshotRows(
        ctx::WithValue(c_, kCompleteOfficeReadKey, marker), owner_, clock::Instant{});
    EXPECT_TRUE(rows) << rows.error().Message();
    return rows ? rows->size() : 0;
  };
  auto foreign = std::make_shared<CompleteOfficeRead>();
  foreign->office = other_partner.office.get();
  foreign->tenant = owner_;
  EXPECT_EQ(read_under(foreign), 2u);
  EXPECT_FALSE(foreign->complete);
  EXPECT_TRUE(foreign->details.empty());

  auto elsewhere = std::make_shared<CompleteOfficeRead>();
  elsewhere->office = partner_.office.get();
  elsewhere->tenant = tenant::MustParse("apotheke-nord");
  EXPECT_EQ(read_under(elsewhere), 2u);
  EXPECT_FALSE(elsewhere->complete);

  auto own = std::make_shared<CompleteOfficeRead>();
  own->office = partner_.office.get();
  own->tenant = owner_;
  EXPECT_EQ(read_under(own), 2u);
  EXPECT_TRUE(own->complete);
  EXPECT_EQ(NumbersOf(own->details), (std::vector<std::string>{"A-00", "A-01"}));
  EXPECT_FALSE(own->details[0].lines.empty());

  // This marker matches, but the batch lacks a record. Were complete set here, a refresh would
  // take a partial office for the whole one. The case comes last because the rewrite would break
  // the reads above.
  auto failed = std::make_shared<CompleteOfficeRead>();
  failed->office = partner_.office.get();
  failed->tenant = owner_;
  Rewrite(*platform_, IsBatch, [](const shoptest::Logged&, jsonx::Value& d) {
    Member(Member(d, "orders").array()[0], "order") = jsonx::Value();
  });
  EXPECT_FALSE(partner_.office->OfficeSnapshotRows(
      ctx::WithValue(c_, kCompleteOfficeReadKey, failed), owner_, clock::Instant{}));
  EXPECT_FALSE(failed->complete);
}

// The log is checked after both calls, so neither the accepted nor the refused one may reach the
// platform.
TEST_F(OfficeReadTest, InvalidatingTheOfficeOnlyChecksThePharmacy) {
  Open(Orders("A", 1, "confirmed"));
  EXPECT_TRUE(partner_.office->InvalidateOffice(c_, owner_));
  EXPECT_TRUE(HasCode(partner_.office->InvalidateOffice(c_, tenant::MustParse("apotheke-nord")),
                      "tenant.unknown"));
  EXPECT_TRUE(platform_->Requests().empty());
}

}  // namespace kalvento::integrations::shop::officereadtest
