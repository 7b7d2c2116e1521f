/*
 * Checks how reservation candidates and extras are chosen, ordered and capped, and which counts
 * the incomplete-set error carries. The tests use hand-built listings and need neither a client
 * nor a budget.
 */
#include "internal/integrations/shop/detail_load.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvento::integrations::shop {
namespace {

namespace orders = domain::orders;

const clock::Instant kNoon = *clock::ParseRFC3339("2026-02-02T12:00:00Z");

// A negative age, the default, leaves the creation time zero, which makes the row undated.
Order Row(std::string number, std::chrono::hours age = std::chrono::hours(-1)) {
  Order o;
  o.number = std::move(number);
  if (age.count() >= 0) o.created_at = kNoon - age;
  return o;
}

std::vector<std::string> Numbers(const std::vector<DetailCandidate>& candidates) {
  std::vector<std::string> out;
  for (const DetailCandidate& c : candidates) out.push_back(c.order.number);
  return out;
}

// A-1 repeats within one list, A-2 across two reserving lists, and A-3 again in the delivered
// list, so each way of meeting a number twice is covered.
TEST(DetailCandidatesTest, ReservationSetThenNewestExtras) {
  OrderListings listings{
      {orders::kStatusNew.code(), {Row("A-1"), Row("A-2"), Row("A-1")}},
      {orders::kStatusOnHoldOther.code(), {Row("A-2"), Row("A-3")}},
      {orders::kStatusDelivered.code(),
       {Row("D-old", std::chrono::hours(5)), Row("D-none"), Row("A-3"), Row("")}},
      {orders::kStatusCanceled.code(), {Row("C-new", std::chrono::hours(1))}},
  };
  auto reserved = ReservationCandidates(listings);
  ASSERT_TRUE(reserved);
  EXPECT_EQ(Numbers(*reserved), (std::vector<std::string>{"A-1", "A-2", "A-3"}));
  EXPECT_EQ((*reserved)[2].status, orders::kStatusOnHoldOther);
  // A-3 is second in the on-hold list, and the skipped A-2 before it still counts towards the
  // index.
  EXPECT_EQ((*reserved)[2].index, 1u);

  struct Case {
    std::int64_t limit;
    std::vector<std::string> want;
  };
  // A limit of -3 is clamped to 0. With 2, the one hour old C-new precedes the five hour old
  // D-old. With 99, clamped to 50, the undated D-none comes last and the row without a number
  // stays out.
  for (const Case& tc : std::vector<Case>{
           {-3, {"A-1", "A-2", "A-3"}},
           {2, {"A-1", "A-2", "A-3", "C-new", "D-old"}},
           {99, {"A-1", "A-2", "A-3", "C-new", "D-old", "D-none"}},
       }) {
    EXPECT_EQ(Numbers(DetailCandidates(listings, *reserved, tc.limit)), tc.want) << tc.limit;
  }
}

TEST(DetailCandidatesTest, ExtrasAreCappedAndBadNumbersRefused) {
  OrderListings many;
  for (int i = 0; i < 60; ++i)
    many[orders::kStatusComplete.code()].push_back(Row("X-" + std::to_string(i)));
  // Sixty distinct rows and a limit of 1000 leave the cap of 50 as the only thing that can shorten
  // the list.
  EXPECT_EQ(DetailCandidates(many, {}, 1000).size(), 50u);

  // The trailing space makes the number non-canonical, and the confirmed status makes it count as
  // a reservation.
  OrderListings blank{{orders::kStatusConfirmed.code(), {Row("A-1 ")}}};
  auto refused = ReservationCandidates(blank);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(apperr::HasCode(refused.error(), "inventory.unavailable"));
  // A blank number outside the reservation statuses is no reservation.
  OrderListings final_only{{orders::kStatusComplete.code(), {Row(" ")}}};
  EXPECT_TRUE(ReservationCandidates(final_only));
}

TEST(DetailCandidatesTest, NotProvableCarriesCountsOnlyWithATotal) {
  apperr::Error counted = ReservationSetNotProvable(3, 41);
  EXPECT_EQ(counted.code(), apperr::Code("data.reservations_incomplete"));
  ASSERT_TRUE(counted.params());
  EXPECT_EQ(*counted.params(), apperr::MustParams({{"reservationsHeld", std::int64_t{3}},
                                                   {"reservationsTotal", std::int64_t{41}}}));
  // A total of 0 is below 1, so the error comes back without parameters.
  EXPECT_FALSE(ReservationSetNotProvable(0, 0).params());
}

}  // namespace
}  // namespace kalvento::integrations::shop
