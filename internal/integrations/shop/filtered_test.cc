/*
 * Tests the filter on its own and then the page walk against a simulated partner platform. The
 * walk tests change the platform's answers through Rewrite, run the query and check both the error
 * code and, where it matters, whether kErrRefused is the cause. Counting the logged listing
 * requests shows when a query stopped.
 */
#include "internal/integrations/shop/filtered.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/domain/orders/order_error.h"
#include "internal/integrations/shop/office_test_support.h"

namespace kalvento::integrations::shop::filteredtest {

using officetest::IsListing;
using officetest::ListingQueries;
using officetest::Member;
using officetest::NumbersOf;
using officetest::PageOf;
using officetest::Pagination;
using officetest::Rewrite;
using partnertest::HasCode;

// Dereferences the parse result unchecked, so the text must be a valid RFC 3339 time.
clock::Instant At(std::string_view text) { return *clock::ParseRFC3339(text); }

TEST(PartnerOrderFilterTest, QueryBuildsTheParameters) {
  // The quarter second shows that a fraction is written without padding zeros: .25 and not
  // .250000000.
  const clock::Instant t = At("2025-03-03T09:15:00.25Z");
  struct Case {
    std::string name;
    PartnerOrderFilter filter;
    urlx::Values want;
  };
  // The cases cover no criterion, all criteria at once, and a time without a fraction. Equal
  // bounds appear in the full case because they must not count as inverted.
  const std::vector<Case> cases = {
      {"empty", {}, {{"pageSize", {"50"}}}},
      {"equal bounds and every word",
       {.created_from = t,
        .created_to = t,
        .updated_since = At("2025-03-03T09:15:00.702580139Z"),
        .reservation_status = "confirmed",
        .payment_status = "cancelled",
        .prescription_status = "received"},
       {{"createdFrom", {"2025-03-03T09:15:00.25Z"}},
        {"createdTo", {"2025-03-03T09:15:00.25Z"}},
        {"updatedSince", {"2025-03-03T09:15:00.702580139Z"}},
        {"reservationStatus", {"confirmed"}},
        {"paymentStatus", {"cancelled"}},
        {"prescriptionStatus", {"received"}},
        {"pageSize", {"50"}}}},
      {"whole second",
       {.created_from = At("2025-03-03T09:15:00Z")},
       {{"createdFrom", {"2025-03-03T09:15:00Z"}}, {"pageSize", {"50"}}}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto q = tc.filter.Query();
    ASSERT_TRUE(q) << q.error().Message();
    // Compares the whole parameter set, so a parameter sent for an unset criterion would fail the
    // test too.
    EXPECT_EQ(*q, tc.want);
  }
}

TEST(PartnerOrderFilterTest, QueryRefusesInOrder) {
  const clock::Instant t = At("2025-03-03T09:15:00Z");
  struct Case {
    std::string name;
    PartnerOrderFilter filter;
    apperr::Code fault;
  };
  // The last case breaks two rules at once: the end lies one nanosecond before the start, and
  // "Confirmed" has a capital letter. Getting validation.malformed shows that the bounds are
  // checked first.
  const std::vector<Case> cases = {
      {"order status word as payment", {.payment_status = "canceled"}, "validation.malformed"},
      {"ok as prescription", {.prescription_status = "ok"}, "validation.malformed"},
      {"inverted bounds win over an unknown status",
       {.created_from = t,
        .created_to = t - std::chrono::nanoseconds(1),
        .reservation_status = "Confirmed"},
       "validation.malformed"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_TRUE(HasCode(tc.filter.Query(), tc.fault));
  }
  // With no bounds in the way, the same status text now yields the domain's own error, including
  // the rejected value.
  auto unknown = PartnerOrderFilter{.reservation_status = "Confirmed"}.Query();
  ASSERT_FALSE(unknown);
  auto order_error = errs::As<domain::orders::OrderError>(unknown.error());
  ASSERT_NE(order_error, nullptr);
  EXPECT_TRUE(order_error->code == "order.status_unknown");
  EXPECT_EQ(order_error->value, "Confirmed");
}

TEST(PartnerOrderFilterTest, MatchesComparesExactlyAndBoundsInclusively) {
  const clock::Instant t = At("2025-03-03T09:15:00Z");
  Order order;
  order.status = "confirmed";
  order.payment = "paid";
  order.prescription = "open";
  order.created_at = t;
  // With both bounds on the order's own instant, the match holds only if both ends are inclusive.
  const PartnerOrderFilter bounded{.created_from = t, .created_to = t};
  EXPECT_TRUE(bounded.Matches(order));
  EXPECT_TRUE((PartnerOrderFilter{
      .reservation_status = "confirmed", .payment_status = "paid", .prescription_status = "open"}
                   .Matches(order)));
  EXPECT_FALSE(PartnerOrderFilter{.payment_status = "unpaid"}.Matches(order));
  EXPECT_FALSE(PartnerOrderFilter{.prescription_status = "received"}.Matches(order));
  EXPECT_FALSE(PartnerOrderFilter{.reservation_status = "new"}.Matches(order));
  // One nanosecond past the order's time is enough to exclude it, and the next line does the same
  // for the upper bound.
  EXPECT_FALSE(PartnerOrderFilter{.created_from = t + std::chrono::nanoseconds(1)}.Matches(order));
  EXPECT_FALSE(PartnerOrderFilter{.created_to = t - std::chrono::nanoseconds(1)}.Matches(order));
  // Without a creation time the order must fail either bound taken alone, yet still fit a filter
  // that has none.
  order.created_at = {};
  EXPECT_FALSE(PartnerOrderFilter{.created_from = t}.Matches(order));
  EXPECT_FALSE(PartnerOrderFilter{.created_to = t}.Matches(order));
  EXPECT_TRUE(PartnerOrderFilter{}.Matches(order));
}

class FilteredOrdersTest : public partnertest::OrdersPlatformTest {
 protected:
  // Counts the listing requests the platform has logged so far in the test.
  std::size_t Listings() const { return ListingQueries(*platform_).size(); }
};

TEST_F(FilteredOrdersTest, AnEmptyFilterSendsOnlyThePaging) {
  Open(Orders("A", 3, "confirmed"));
  auto got = partner_.client->FilteredOrders(c_, owner_, {});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(NumbersOf(*got), (std::vector<std::string>{"A-00", "A-01", "A-02"}));
  const auto queries = ListingQueries(*platform_);
  ASSERT_EQ(queries.size(), 1u);
  // The exact comparison proves that an empty filter adds no empty parameters to the request.
  EXPECT_EQ(queries[0], (urlx::Values{{"page", {"1"}}, {"pageSize", {"50"}}}));
}

// First the platform's own filtering is seen to work; then its answers are altered so that only
// the local check can notice.
TEST_F(FilteredOrdersTest, ThePlatformFiltersAndEveryRowIsCheckedAgain) {
  std::vector<Order> orders = Orders("A", 4, "confirmed");
  orders[0].payment = "paid";
  orders[1].payment = "paid";
  orders[1].prescription = "received";
  orders[2].payment = "unpaid";
  Open(orders);
  // A-01 also has a received prescription, which must not matter because the filter sets no
  // prescription criterion.
  const PartnerOrderFilter paid{.reservation_status = "confirmed", .payment_status = "paid"};
  auto got = partner_.client->FilteredOrders(c_, owner_, paid);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(NumbersOf(*got), (std::vector<std::string>{"A-00", "A-01"}));

  // A row whose payment is not the filter's fails the whole query.
  Rewrite(*platform_, IsListing, [](const shoptest::Logged&, jsonx::Value& data) {
    // Index 1 is A-01, one of the two paid orders the platform returns for this filter.
    Member(Member(data, "orders").array()[1], "paymentStatus") = jsonx::Value::String("unpaid");
  });
  EXPECT_TRUE(HasCode(partner_.client->FilteredOrders(c_, owner_, paid), "order.source_mismatch"));

  // A row without creation time fails under a lower bound.
  Rewrite(*platform_, IsListing, [](const shoptest::Logged&, jsonx::Value& data) {
    Member(Member(data, "orders").array()[0], "createdAt") = jsonx::Value();
  });
  // The payment criterion is dropped here, so the missing creation time is what the lower bound
  // trips over.
  auto undated = partner_.client->FilteredOrders(
      c_, owner_, {.created_from = partnertest::Start() - std::chrono::hours(3)});
  EXPECT_TRUE(HasCode(undated, "order.source_mismatch"));
  // A row that does not fit carries the bare code, unlike the page limit, which has the same code
  // but wraps kErrRefused.
  EXPECT_FALSE(errs::Is(undated.error(), kErrRefused));
}

// Starts with an untouched walk of 120 orders in three pages of 50, 50 and 20. Each case then
// spoils one answer of that walk.
TEST_F(FilteredOrdersTest, PagesAreWalkedAndTheirPromisesChecked) {
  Open(Orders("A", 120, "confirmed"));
  const PartnerOrderFilter filter{.reservation_status = "confirmed"};
  auto all = partner_.client->FilteredOrders(c_, owner_, filter);
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_EQ(all->size(), 120u);
  // The first and last numbers show that rows keep the order in which the pages delivered them.
  EXPECT_EQ(all->front().number, "A-00");
  EXPECT_EQ(all->back().number, "A-119");
  EXPECT_EQ(Listings(), 3u);

  const auto last_page = [](const shoptest::Logged& r) { return IsListing(r) && PageOf(r) == 3; };
  const auto second_page = [](const shoptest::Logged& r) { return IsListing(r) && PageOf(r) == 2; };
  struct Case {
    std::string name;
    std::function<bool(const shoptest::Logged&)> picks;
    std::function<void(const shoptest::Logged&, jsonx::Value&)> change;
    apperr::Code fault;
    bool refused;  // the cause is the shop's refusal
  };
  // Each change is meant to trip one check, so where needed the rest of the answer is adjusted to
  // stay consistent.
  const std::vector<Case> cases = {
      {"total one more than the rows", last_page,
       [](const shoptest::Logged&, jsonx::Value& d) {
         // The walk collects 120 rows, one fewer than the 121 the last page now states.
         Member(Pagination(d), "total") = jsonx::Value::Int(121);
       },
       "partner.unexpected_response", true},
      {"an empty page before the last", second_page,
       [](const shoptest::Logged&, jsonx::Value& d) {
         Member(d, "orders") = jsonx::Value::MakeArray();
         // The total becomes 70, which is 50 + 0 + 20. The sum would agree, so only the check for
         // an empty page before the last can refuse the answer.
         Member(Pagination(d), "total") = jsonx::Value::Int(70);
       },
       "partner.unexpected_response", true},
      {"the wrong page echoed", second_page,
       [](const shoptest::Logged&, jsonx::Value& d) {
         // The answer to the request for page 2 claims to be page 3.
         Member(Pagination(d), "page") = jsonx::Value::Int(3);
       },
       "partner.unexpected_response", true},
      {"no page echoed", second_page,
       [](const shoptest::Logged&, jsonx::Value& d) {
         // Clearing the paging data leaves nothing that could confirm which page was answered.
         Member(d, "meta") = jsonx::Value::MakeObject();
       },
       "partner.unexpected_response", true},
      {"51 rows", second_page,
       [](const shoptest::Logged&, jsonx::Value& d) {
         jsonx::Value& rows = Member(d, "orders");
         jsonx::Value extra = rows.array()[0];
         // The extra row gets a number of its own, because a duplicate would end in
         // order.source_mismatch instead.
         Member(extra, "orderNumber") = jsonx::Value::String("B-1");
         rows.array().push_back(extra);
       },
       "partner.unexpected_response", true},
      {"a page size other than 50", second_page,
       [](const shoptest::Logged&, jsonx::Value& d) {
         Member(Pagination(d), "pageSize") = jsonx::Value::Int(49);
       },
       "partner.unexpected_response", true},
      {"rows beyond the page count", last_page,
       [](const shoptest::Logged&, jsonx::Value& d) {
         // Page 3 still brings 20 rows while the answer says there are just 2 pages.
         Member(Pagination(d), "pageCount") = jsonx::Value::Int(2);
       },
       "partner.unexpected_response", true},
      {"a number on two pages", second_page,
       [](const shoptest::Logged&, jsonx::Value& d) {
         // A-03 already came with page 1, so the set of seen numbers has to last across pages.
         Member(Member(d, "orders").array()[7], "orderNumber") = jsonx::Value::String("A-03");
       },
       "order.source_mismatch", false},
      {"a row without number", second_page,
       [](const shoptest::Logged&, jsonx::Value& d) {
         Member(Member(d, "orders").array()[7], "orderNumber") = jsonx::Value();
       },
       "order.source_mismatch", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Rewrite(*platform_, tc.picks, tc.change);
    auto got = partner_.client->FilteredOrders(c_, owner_, filter);
    ASSERT_TRUE(HasCode(got, tc.fault)) << (got ? "succeeded" : got.error().Message());
    // Separates broken paging, where the refusal is the cause, from rows that do not fit, where it
    // is not.
    EXPECT_EQ(errs::Is(got.error(), kErrRefused), tc.refused);
  }
}

// An empty order list is a valid answer, while a null in its place is an unexpected response.
TEST_F(FilteredOrdersTest, AnEmptyAnswerIsOneRequestButAMissingListFails) {
  Open({});
  auto none = partner_.client->FilteredOrders(c_, owner_, {.reservation_status = "new"});
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->empty());
  // An empty first page ends the walk without asking for a second one.
  EXPECT_EQ(Listings(), 1u);

  Rewrite(*platform_, IsListing,
          [](const shoptest::Logged&, jsonx::Value& d) { Member(d, "orders") = jsonx::Value(); });
  EXPECT_TRUE(
      HasCode(partner_.client->FilteredOrders(c_, owner_, {}), "partner.unexpected_response"));
}

// The platform holds just 50 orders, so the rewrite repeats them on every page and makes the
// listing look endless.
TEST_F(FilteredOrdersTest, SixtyPagesAreTheMostAQueryReads) {
  Open(Orders("A", 50, "confirmed"));
  // Every page claims to be one of 61 full pages, with numbers of its own.
  auto first_page = std::make_shared<jsonx::Value>();
  Rewrite(*platform_, IsListing, [first_page](const shoptest::Logged& r, jsonx::Value& d) {
    const std::int64_t page = PageOf(r);
    // The rows are stored before they are renumbered, so every later page starts from the plain
    // numbers. The walk asks for page 1 first, which fills the store in time.
    if (page == 1) *first_page = Member(d, "orders");
    Member(d, "orders") = *first_page;
    for (jsonx::Value& row : Member(d, "orders").array()) {
      jsonx::Value& number = Member(row, "orderNumber");
      // The page number becomes a suffix, so A-00 is A-00-2 on page 2. Without it the second page
      // would fail as a duplicate and the page limit would never be reached.
      number = jsonx::Value::String(number.text() + "-" + std::to_string(page));
    }
    Member(Pagination(d), "page") = jsonx::Value::Int(page);
    Member(Pagination(d), "pageCount") = jsonx::Value::Int(61);
    // 3050 is 61 pages of 50 rows, so the paging data is consistent and gives no earlier reason to
    // fail.
    Member(Pagination(d), "total") = jsonx::Value::Int(3050);
  });
  OrderRefreshBudget budget = Budget();
  // The request limit and the deadline are raised well beyond 60 pages, so neither can end the
  // walk before the page limit does.
  budget.set_max_requests(1000);
  budget.set_deadline(clock_.Now() + std::chrono::hours(1));
  auto got = partner_.client->FilteredOrders(c_, budget, {});
  ASSERT_TRUE(HasCode(got, "order.source_mismatch"));
  EXPECT_TRUE(errs::Is(got.error(), kErrRefused));
  // Sixty requests and not 61: the limit is tested before the next page is requested.
  EXPECT_EQ(Listings(), 60u);
}

TEST_F(FilteredOrdersTest, TheCallersBudgetIsSpentAndItsRefusalReturned) {
  Open(Orders("A", 120, "confirmed"));
  OrderRefreshBudget budget = Budget();
  // The 120 orders need three pages, so the budget runs out just before the last one.
  budget.set_max_requests(2);
  auto got = partner_.client->FilteredOrders(c_, budget, {});
  ASSERT_FALSE(got);
  // The two pages already read are not returned as a partial list; the budget's error comes back
  // instead.
  EXPECT_TRUE(HasCode(got, "data.run_budget_spent")) << got.error().Message();
  EXPECT_EQ(Listings(), 2u);
  // Both requests were charged to the caller's budget object and not to one made inside the
  // client.
  EXPECT_EQ(budget.total(), 2);
}

// Covers the two checks that come before the walk, the tenant and the filter, and expects that
// neither failure sends a listing request.
TEST_F(FilteredOrdersTest, AnotherPharmacyIsRefusedBeforeAnyRequest) {
  Open(Orders("A", 1, "confirmed"));
  EXPECT_TRUE(HasCode(partner_.client->FilteredOrders(c_, tenant::MustParse("apotheke-nord"), {}),
                      "tenant.unknown"));
  // Payment words are case-sensitive, so "Paid" is refused although "paid" is accepted.
  EXPECT_TRUE(HasCode(partner_.client->FilteredOrders(c_, owner_, {.payment_status = "Paid"}),
                      "validation.malformed"));
  EXPECT_EQ(Listings(), 0u);
}

}  // namespace kalvento::integrations::shop::filteredtest
