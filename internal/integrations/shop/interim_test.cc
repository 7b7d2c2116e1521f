/*
 * Exercises the shop transport built by NewInterim: reading single orders, order ranges and stock
 * lots, and the refusals around them. Tests that need a platform open a simulated one first, then
 * may install made-up answers keyed by request path, and finally compare both the result and the
 * logged requests. The hook and the request log live on the shared platform_, so a later hook
 * replaces an earlier one and the log grows until it is cleared. Many checks therefore count
 * requests, proving when the transport stops reading or refuses before sending.
 */
#include "internal/integrations/shop/interim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/domain/orders/order_error.h"
#include "internal/integrations/shop/interim_test_support.h"
#include "internal/integrations/shop/office_test_support.h"

namespace kalvento::integrations::shop::interimreadtest {

namespace orders = domain::orders;
namespace inventory = domain::inventory;
using interimtest::Bodies;
using interimtest::HasCode;
using interimtest::OrderRows;
using interimtest::OrdersViewPath;
using interimtest::RequestedPage;
using interimtest::Row;
using interimtest::StockViewPath;
using interimtest::ViewBody;
using jsonx::Value;
using officetest::NumbersOf;

clock::Instant T0() { return partnertest::Start(); }
// Counts backwards from T0, so a larger n is an older instant: a range from Minutes(30) to
// Minutes(1) runs forward in time.
clock::Instant Minutes(int n) { return T0() - std::chrono::minutes(n); }

// Pins which missing option is reported first. A case may lack later options too: the session case
// also has no zone, and the clock case has no zone either, yet the error must name the earlier
// gap.
TEST(NewInterimTest, RefusesInOrder) {
  auto session = std::make_shared<shoptest::DashboardSession>(shoptest::DashboardSessionOptions{});
  struct Case {
    std::string name;
    InterimOptions options;
    std::string want;
  };
  const tenant::ID owner = shoptest::PlatformOptions{}.pharmacy;
  const std::vector<Case> cases = {
      {"no owner wins over everything", {}, "the pharmacy it belongs to"},
      {"no session", {.owner = owner, .now = clock::Now}, "needs a dashboard session"},
      {"no clock", {.owner = owner, .session = session}, "needs a clock"},
      {"no zone",
       {.owner = owner, .session = session, .now = clock::Now},
       "needs the pharmacy's time zone"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto in = NewInterim(tc.options);
    // Must end the test on success, since the next line reads error(), which is there only when
    // construction failed.
    ASSERT_FALSE(in);
    EXPECT_NE(in.error().Message().find(tc.want), std::string::npos) << in.error().Message();
  }
  // Counterpart to the refusals: these four options suffice, so leaving the mail option unset is
  // no error.
  EXPECT_TRUE(
      NewInterim({.owner = owner, .session = session, .now = clock::Now, .zone = clock::UTC()}));
}

using InterimReadTest = interimtest::InterimTest;

TEST_F(InterimReadTest, OrderReadsOneFilteredPage) {
  OpenDashboard({Row("A-100", "confirmed", Minutes(5)), Row("A-101", "inprocess", Minutes(4))});
  // The padding is trimmed before the number goes into the filter, which the exact request body
  // below shows as "A-101".
  auto o = interim_->Order(c_, owner_, "  A-101 ");
  ASSERT_TRUE(o) << o.error().Message();
  EXPECT_EQ(o->number, "A-101");
  EXPECT_EQ(o->id, "id-A-101");
  ASSERT_EQ(o->lines.size(), 1u);
  const std::vector<Value> sent = Bodies(*platform_, OrdersViewPath());
  ASSERT_EQ(sent.size(), 1u);
  // Comparing the serialized text pins key order, page size and the absence of further fields, not
  // just the values.
  EXPECT_EQ(interimtest::JSONText(sent[0]),
            R"({"pagination":{"page":1,"pageSize":15},"filters":{"items":[)"
            R"({"field":"orderNr","operator":"=","value":"A-101"}]}})");

  EXPECT_TRUE(errs::Is(interim_->Order(c_, owner_, "A-999").error(), kErrOrderNotKnown));
  // Empties the log after the lookups above, so the final check proves that neither the blank
  // number nor the foreign pharmacy caused a request.
  platform_->ClearRequests();
  auto blank = interim_->Order(c_, owner_, " ");
  ASSERT_FALSE(blank);
  // FindError yields a pointer, so null has to stop the test before the next line dereferences it.
  ASSERT_NE(orders::FindError(blank.error()), nullptr);
  EXPECT_EQ(orders::FindError(blank.error())->code, apperr::Code("validation.malformed"));
  EXPECT_TRUE(
      HasCode(interim_->Order(c_, tenant::MustParse("apotheke-nord"), "A-100"), "tenant.unknown"));
  EXPECT_TRUE(platform_->Requests().empty());
}

// The answers carry no rows in any round, so has_more can come only from the page count: 0 and 1
// mean nothing follows page 1, 2 means another page does.
TEST_F(InterimReadTest, OrderPageReportsMoreFromThePageCountOnly) {
  OpenDashboard({Row("A-100", "confirmed", Minutes(5))});
  for (const std::int64_t count : {0, 1, 2}) {
    SCOPED_TRACE(count);
    AnswerPath(OrdersViewPath(),
               [count](const shoptest::Logged&) { return ViewBody(Value::MakeArray(), count); });
    auto page = interim_->OrderPage(c_, owner_, orders::ParseOrderNumber("A-100").value());
    ASSERT_TRUE(page) << page.error().Message();
    EXPECT_TRUE(page->rows.empty());
    EXPECT_EQ(page->has_more, count == 2);
  }
}

TEST_F(InterimReadTest, OrdersInRangeOverTheDashboard) {
  OpenDashboard({Row("A-1", "confirmed", Minutes(50)), Row("A-2", "delivered", Minutes(30)),
                 Row("A-3", "new", clock::Instant{}), Row("A-4", "canceled", Minutes(10)),
                 Row("A-5", "new", Minutes(1))});
  // The range includes its start and excludes its end: A-2 at minute 30 stays, A-5 at minute 1
  // goes. A-1 is too old and A-3 has no creation time, which leaves A-4 and A-2, newest first.
  auto rows = interim_->OrdersInRange(c_, owner_, Minutes(30), Minutes(1));
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_EQ(NumbersOf(*rows), (std::vector<std::string>{"A-4", "A-2"}));
  const std::vector<Value> sent = Bodies(*platform_, OrdersViewPath());
  // Five rows are fewer than the 50 asked for, so one request ends the read.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(
      interimtest::JSONText(sent[0]),
      R"({"pagination":{"page":1,"pageSize":50},"sort":[{"field":"createdAt","dir":"desc"}]})");

  platform_->ClearRequests();
  // Equal bounds describe an empty range, which is answered with an empty list and without asking
  // the platform.
  auto none = interim_->OrdersInRange(c_, owner_, Minutes(5), Minutes(5));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(platform_->Requests().empty());
}

// Pages of `sizes[page-1]` rows, each row a minute older than the one
// before it, counting on across pages; pages past the list are full.
class RangePagesTest : public interimtest::InterimTest {
 protected:
  void Pages(std::vector<int> sizes,
             std::function<void(std::vector<Order>&, std::int64_t)> edit = nullptr) {
    // Sizes and edit are captured by value because the hook runs later, during the transport's
    // reads, when this call has already returned.
    AnswerPath(OrdersViewPath(), [sizes, edit](const shoptest::Logged& r) {
      const std::int64_t page = RequestedPage(r);
      const int n = page <= static_cast<std::int64_t>(sizes.size())
                        ? sizes[static_cast<std::size_t>(page - 1)]
                        : 50;
      std::vector<Order> rows;
      for (int i = 0; i < n; ++i) {
        // The offset assumes full earlier pages: row 0 of page 2 is minute 50 and is numbered
        // R-50, directly after R-49.
        const int minute = static_cast<int>((page - 1) * 50) + i;
        rows.push_back(Row("R-" + std::to_string(minute), "confirmed", Minutes(minute)));
      }
      if (edit) edit(rows, page);
      // The page count is 0 even when more pages follow, so a range read that trusted it would
      // stop early. Only the number of rows tells it whether to go on.
      return std::optional<std::string>(ViewBody(OrderRows(rows), 0));
    });
  }
};

TEST_F(RangePagesTest, FullPagesReadOnShortPagesStop) {
  OpenDashboard({});
  Pages({50, 49});
  // The end lies an hour after T0 because the newest row sits exactly at T0 and would otherwise be
  // excluded. With 50 and 49 rows inside the range, the total is 99.
  auto rows = interim_->OrdersInRange(c_, owner_, Minutes(10000), T0() + std::chrono::hours(1));
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_EQ(rows->size(), 99u);
  // Page 3 would be full, so reading past the short second page would show up here as a third
  // request.
  EXPECT_EQ(Bodies(*platform_, OrdersViewPath()).size(), 2u);
}

TEST_F(RangePagesTest, FirstRowBeforeFromEndsTheReadMidPage) {
  OpenDashboard({});
  Pages({50}, [](std::vector<Order>& rows, std::int64_t) {
    rows[12].created_at = Minutes(100000);  // later rows would fail the order check
  });
  auto rows = interim_->OrdersInRange(c_, owner_, Minutes(10000), Minutes(2));
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_EQ(rows->size(), 9u);  // minutes 3 to 11; a row at `to` is outside
  EXPECT_EQ(rows->front().number, "R-3");
  // The page is full, which would normally call for a second one. A single request shows that
  // reaching the start of the range ends paging as well.
  EXPECT_EQ(Bodies(*platform_, OrdersViewPath()).size(), 1u);
}

TEST_F(RangePagesTest, OrderCheckSkipsUndatedRowsAndFailsNewerOnes) {
  OpenDashboard({});
  Pages({20}, [](std::vector<Order>& rows, std::int64_t) { rows[5].created_at = {}; });
  auto undated = interim_->OrdersInRange(c_, owner_, Minutes(10000), T0());
  ASSERT_TRUE(undated) << undated.error().Message();
  EXPECT_EQ(undated->size(), 18u);  // minute 0 is at `to`, minute 5 undated

  // Row 5 now has minute 3 while row 4 before it has minute 4, so it is newer than its predecessor
  // and breaks the descending order the request asked for.
  Pages({20}, [](std::vector<Order>& rows, std::int64_t) { rows[5].created_at = Minutes(3); });
  auto newer = interim_->OrdersInRange(c_, owner_, Minutes(10000), T0());
  EXPECT_TRUE(HasCode(newer, "order.source_mismatch"));
  // The order failure and the oversized page below share one code; kErrRefused is what tells them
  // apart.
  EXPECT_FALSE(errs::Is(newer.error(), kErrRefused));

  // One row more than the page size of 50. The rows are dated in proper order, so only their
  // number can cause the failure.
  Pages({51});
  auto oversized = interim_->OrdersInRange(c_, owner_, Minutes(10000), T0());
  EXPECT_TRUE(HasCode(oversized, "order.source_mismatch"));
  EXPECT_TRUE(errs::Is(oversized.error(), kErrRefused));
}

// Without listed sizes every page is full, and 150 pages reach back only to minute 7499, far short
// of the start. Neither a short page nor an old row can end the read, so the page limit does, with
// an error instead of a partial list.
TEST_F(RangePagesTest, HundredFiftyFullPagesFailTheDayFill) {
  OpenDashboard({});
  Pages({});
  auto rows = interim_->OrdersInRange(c_, owner_, Minutes(10'000'000), T0());
  EXPECT_TRUE(HasCode(rows, "analytics.day_fill_failed"));
  EXPECT_EQ(Bodies(*platform_, OrdersViewPath()).size(), 150u);
}

// Lots over the platform's own stock view first, then answers made up to
// break one promise each.
class InterimLotsTest : public interimtest::InterimTest {
 protected:
  // Without a stock value the field is left out altogether, which differs from a stock of 0. The
  // expiry is padded so that trimming can be checked.
  static Value LotRow(std::string charge, std::optional<Value> stock,
                      Value eek = Value::String("9.5")) {
    Value row = Value::MakeObject();
    row.Add("charge", Value::String(std::move(charge)));
    row.Add("expiry_date", Value::String(" 2027-01-31 "));
    if (stock) row.Add("stock", std::move(*stock));
    row.Add("eek", std::move(eek));
    return row;
  }
  // Lot numbers are the prefix plus an index, as in A0 to A14 for 15 rows. Distinct prefixes keep
  // pages free of repeats, and reusing a number such as A3 creates one.
  static Value Lots(int n, std::string_view prefix) {
    Value rows = Value::MakeArray();
    for (int i = 0; i < n; ++i)
      rows.array().push_back(LotRow(std::string(prefix) + std::to_string(i), Value::Int(1)));
    return rows;
  }
  // Answers page p with pages[p-1]: rows and page count.
  void Pages(std::vector<std::pair<Value, std::int64_t>> pages) {
    AnswerPath(StockViewPath(), [pages](const shoptest::Logged& r) -> std::optional<std::string> {
      const auto page = static_cast<std::size_t>(RequestedPage(r));
      // Pages are numbered from 1, so 0 is turned away before it is used as an index. Pages past
      // the list come back empty with a count of 0.
      if (page == 0 || page > pages.size()) return ViewBody(Value::MakeArray(), 0);
      return ViewBody(pages[page - 1].first, pages[page - 1].second);
    });
  }
};

TEST_F(InterimLotsTest, ReadsTheStockViewAndDropsEmptyLots) {
  OpenDashboard({});
  Pages({{Value::MakeArray({LotRow(" L-1 ", Value::Number("12.5"), Value::Number("4.25")),
                            LotRow("L-2", Value::Int(0)),
                            LotRow("L-3", Value::String("3"), Value::String("oops"))}),
          1}});
  auto lots = interim_->Lots(c_, owner_, " p1", inventory::Kind::kExtract);
  ASSERT_TRUE(lots) << lots.error().Message();
  ASSERT_EQ(lots->size(), 2u);
  // Compares the whole lot: padding is gone from number and expiry, a stock of 12.5 becomes 12500
  // and a price of 4.25 becomes 425.
  EXPECT_EQ((*lots)[0], (Lot{.charge = "L-1",
                             .expiry = "2027-01-31",
                             .remaining = inventory::Grams(12500),
                             .remaining_known = true,
                             .ek_price_per_gram = inventory::PricePerGram(425)}));
  EXPECT_EQ((*lots)[1].charge, "L-3");
  // Stock given as text is read as well, "3" becoming 3000, while the unreadable price falls to 0
  // without failing the lot. Unreadable stock, by contrast, fails the whole read in a later test.
  EXPECT_EQ((*lots)[1].remaining, inventory::Grams(3000));
  EXPECT_EQ((*lots)[1].ek_price_per_gram, inventory::PricePerGram(0));
  const std::vector<Value> sent = Bodies(*platform_, StockViewPath());
  ASSERT_EQ(sent.size(), 1u);
  // The product id is sent with its leading space, unlike lot numbers and order numbers, which are
  // trimmed.
  EXPECT_EQ(interimtest::JSONText(sent[0]),
            R"({"product_id":" p1","category":"extract","pagination":{"page":1,"pageSize":15}})");
}

// An undeclared kind and a blank product id are both turned down before anything is sent.
TEST_F(InterimLotsTest, RefusesBadArgumentsWithoutARequest) {
  OpenDashboard({});
  EXPECT_TRUE(HasCode(interim_->Lots(c_, owner_, "p1", inventory::Kind::kUndeclared),
                      "request.invalid_parameter"));
  EXPECT_TRUE(HasCode(interim_->Lots(c_, owner_, "  ", inventory::Kind::kFlower),
                      "request.invalid_parameter"));
  EXPECT_TRUE(platform_->Requests().empty());
}

TEST_F(InterimLotsTest, AnswersThatBreakAPromiseFail) {
  OpenDashboard({});
  struct Case {
    std::string name;
    std::vector<std::pair<Value, std::int64_t>> pages;
  };
  // Requests ask for 15 rows a page, which makes 15 a full page and 16 too many. Repeats are
  // looked for across pages, and before empty lots are dropped, so a lot with no stock still
  // blocks a second row of the same number.
  const std::vector<Case> cases = {
      {"15 rows with page count 0", {{Lots(15, "L"), 0}}},
      {"empty page with page count 2", {{Value::MakeArray(), 2}}},
      {"page count 41", {{Lots(1, "L"), 41}}},
      {"negative page count", {{Lots(1, "L"), -2}}},
      {"16 rows", {{Lots(16, "L"), 2}}},
      {"page count growing 3 to 4", {{Lots(15, "A"), 3}, {Lots(15, "B"), 4}}},
      {"lot repeated on page 2",
       {{Lots(15, "A"), 2}, {Value::MakeArray({LotRow("A3", Value::Int(1))}), 2}}},
      {"zero-stock lot still counts as seen",
       {{Value::MakeArray({LotRow("A", Value::Int(0)), LotRow("A", Value::Int(2))}), 1}}},
      {"blank lot number", {{Value::MakeArray({LotRow("  ", Value::Int(1))}), 1}}},
      {"missing stock", {{Value::MakeArray({LotRow("A", std::nullopt)}), 1}}},
      {"unreadable stock", {{Value::MakeArray({LotRow("A", Value::String("viel"))}), 1}}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // ViewBody leaves out a count below 0, so this answer is written by hand and the case's pages
    // are not used.
    if (tc.name == "negative page count") {
      AnswerPath(StockViewPath(), [](const shoptest::Logged&) {
        return std::optional<std::string>(
            R"({"data":{"data":[],"meta":{"pagination":{"pageCount":-2}}}})");
      });
    } else {
      Pages(tc.pages);
    }
    auto lots = interim_->Lots(c_, owner_, "p1", inventory::Kind::kFlower);
    ASSERT_FALSE(lots);
    EXPECT_TRUE(apperr::HasCode(lots.error(), "partner.unexpected_response"))
        << lots.error().Message();
  }
  // Three pages as announced read on to the end.
  Pages({{Lots(15, "A"), 3}, {Lots(15, "B"), 3}, {Lots(2, "C"), 3}});
  // The refused cases above left their requests in the log, and they would spoil the count of
  // three.
  platform_->ClearRequests();
  auto lots = interim_->Lots(c_, owner_, "p1", inventory::Kind::kFlower);
  ASSERT_TRUE(lots) << lots.error().Message();
  // 15, 15 and 2 rows with different prefixes, so none is taken for a repeat.
  EXPECT_EQ(lots->size(), 32u);
  EXPECT_EQ(Bodies(*platform_, StockViewPath()).size(), 3u);
}

TEST_F(InterimLotsTest, PlatformStockViewServesTheSimulatedLots) {
  Open({});
  shoptest::PlatformOptions o;
  o.clock = clock_.Func();
  o.state.lots["p1"] = {
      Lot{.charge = "L-1",
          .expiry = "2027-01",
          .remaining = inventory::Grams(5000),
          .remaining_known = true,
          .ek_price_per_gram = inventory::PricePerGram(700)},
      Lot{.charge = "L-0", .remaining = inventory::Grams(0), .remaining_known = true}};
  o.state.products = {{.id = "p1", .name = "Blüte A", .kind = inventory::Kind::kFlower}};
  // Replaces the platform that Open set up. This has to come before the session is built, because
  // the session's options are taken from the platform it will talk to.
  platform_ = std::make_unique<shoptest::Platform>(std::move(o));
  // interim_ is not set on this path, since OpenDashboard was not called, so the test builds its
  // own transport over the new platform.
  auto in = NewInterim({.owner = owner_,
                        .session = std::make_shared<shoptest::DashboardSession>(
                            shoptest::DashboardOptionsFor(*platform_)),
                        .now = clock_.Func(),
                        .zone = clock::UTC()});
  ASSERT_TRUE(in);
  auto lots = (*in)->Lots(c_, owner_, "p1", inventory::Kind::kFlower);
  ASSERT_TRUE(lots) << lots.error().Message();
  // L-0 has a known stock of 0 and is dropped, as with the made-up answers.
  ASSERT_EQ(lots->size(), 1u);
  EXPECT_EQ((*lots)[0].charge, "L-1");
  EXPECT_EQ((*lots)[0].remaining, inventory::Grams(5000));
  EXPECT_EQ((*lots)[0].ek_price_per_gram, inventory::PricePerGram(700));
}

// The test session's side of the dashboard contract.
TEST_F(InterimReadTest, SessionPathRulesAndStatusMapping) {
  OpenDashboard({Row("A-100", "confirmed", Minutes(5))});
  // View names that are empty, start with a slash, climb with dots or hold a space are rejected
  // locally.
  for (const std::string_view view : {"", "/orders/orders", "orders/../x", "orders orders"}) {
    SCOPED_TRACE(view);
    EXPECT_TRUE(HasCode(session_->View(c_, view, Value::MakeObject()), "internal.error"));
  }
  // Covers a path without a leading slash, one that would name another host, one that climbs, and
  // one with a full URL in its query. Write and Document apply the same rule.
  for (const std::string_view path : {"api/x", "//host/x", "/a/../b", "/x?u=https://evil"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(HasCode(session_->Write(c_, path, Value::MakeObject()), "internal.error"));
    EXPECT_TRUE(HasCode(session_->Document(c_, path), "internal.error"));
  }
  EXPECT_TRUE(platform_->Requests().empty());

  // The status mapping of the stand-in itself; the dashboard adapter's
  // own is the telemedicine tests'.
  auto over_stand_in = NewInterim(
      {.owner = owner_, .session = session_, .now = clock_.Func(), .zone = clock::UTC()});
  ASSERT_TRUE(over_stand_in);
  struct Case {
    int status;
    apperr::Code code;
  };
  for (const Case tc : {Case{401, "partner.key_rejected"}, Case{403, "partner.forbidden"},
                        Case{404, "document.not_found"}, Case{429, "partner.rate_limited"},
                        Case{500, "partner.unreachable"}, Case{302, "partner.unreachable"}}) {
    SCOPED_TRACE(tc.status);
    platform_->SetHook([s = tc.status](const shoptest::Logged&) {
      return std::optional<shoptest::Override>(shoptest::Override{.status = s});
    });
    // The range must not be empty, or the transport would answer without a request and the status
    // would never be seen.
    EXPECT_TRUE(HasCode((*over_stand_in)->OrdersInRange(c_, owner_, Minutes(9), T0()), tc.code));
  }
  platform_->SetHook([](const shoptest::Logged&) {
    return std::optional<shoptest::Override>(shoptest::Override{.body = "<html>"});
  });
  EXPECT_TRUE(HasCode((*over_stand_in)->OrdersInRange(c_, owner_, Minutes(9), T0()),
                      "partner.unexpected_response"));

  // Without the session cookie the dashboard refuses.
  auto options = shoptest::DashboardOptionsFor(*platform_);
  options.cookie = "vododedi_session=expired";
  // The hook still answers with the HTML body. Removing it lets the platform's own cookie check
  // decide.
  platform_->SetHook(nullptr);
  EXPECT_TRUE(
      HasCode(shoptest::DashboardSession(options).View(c_, kOrdersView, Value::MakeObject()),
              "partner.key_rejected"));
}

TEST_F(InterimReadTest, SessionDocumentLinks) {
  Order o = Row("A-100", "confirmed", Minutes(5));
  // Set before the dashboard opens, because the platform is given its orders there.
  o.billing.invoice_id = "inv-1";
  OpenDashboard({o});
  // Fetching a document takes two steps: the route answers with a link, then the file is read from
  // storage. Hence the two logged requests below.
  auto pdf = session_->Document(c_, "/api/account/dashboard/orderdoc?docId=inv-1&orderNr=A-100");
  ASSERT_TRUE(pdf) << pdf.error().Message();
  EXPECT_TRUE(pdf->starts_with("%PDF-"));
  EXPECT_NE(pdf->find("inv-1"), std::string::npos);
  // The storage host is fetched without the dashboard cookie.
  const std::vector<shoptest::Logged> seen = platform_->Requests();
  // Guards the access to the second entry that follows.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, "/storage/inv-1.pdf");
  EXPECT_FALSE(seen[1].header.Has("Cookie"));

  // A case holds one answer for each of the two steps: link for the route, stored for the file. A
  // failure can thus be placed at either step.
  struct Case {
    std::string name;
    shoptest::Override link;
    shoptest::Override stored;
    apperr::Code code;
  };
  // Errors of the route keep their own meaning, such as 404 for a missing document, whereas an
  // unusable link, a storage error and an empty file all count as unreachable.
  const std::vector<Case> cases = {
      {"plain http link",
       {.body = R"("http://partner.shop.test/storage/x.pdf")"},
       {},
       "partner.unreachable"},
      {"bare text without host", {.body = "https:///x.pdf"}, {}, "partner.unreachable"},
      {"route 404", {.status = 404}, {}, "document.not_found"},
      {"route 429", {.status = 429}, {}, "partner.rate_limited"},
      {"storage 500", {}, {.status = 500}, "partner.unreachable"},
      {"storage empty", {}, {.body = ""}, "partner.unreachable"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    platform_->SetHook([tc](const shoptest::Logged& r) -> std::optional<shoptest::Override> {
      // The path prefix tells the two steps apart, so one hook can serve both.
      return r.path.starts_with("/storage/") ? tc.stored : tc.link;
    });
    EXPECT_TRUE(
        HasCode(session_->Document(c_, "/api/account/dashboard/orderdoc?docId=inv-1&orderNr=A-100"),
                tc.code));
  }
}

}  // namespace kalvento::integrations::shop::interimreadtest
