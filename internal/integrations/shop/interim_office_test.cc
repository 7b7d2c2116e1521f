/*
 * Runs the office reads against a scripted dashboard and checks both the rows they answer and the
 * requests they send. The fixture opens a transport with a chosen history window, and the tests
 * either seed orders or script the pages of one status. Requests are decoded back into status and
 * cut-off, so that order, number and filters of the pages can be compared as lists. Time comes
 * from a clock the tests move by hand, and warnings are captured and compared as full text lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/integrations/shop/interim.h"
#include "internal/integrations/shop/interim_test_support.h"
#include "internal/platform/logx/capture_handler.h"

namespace kalvento::integrations::shop::interimofficetest {

namespace orders = domain::orders;
using interimtest::Bodies;
using interimtest::HasCode;
using interimtest::OrderRows;
using interimtest::OrdersViewPath;
using interimtest::RequestedPage;
using interimtest::Row;
using interimtest::ViewBody;
using jsonx::Value;

// Dereferences the parse result directly, so it takes only well-formed literals.
clock::Instant At(std::string_view text) { return *clock::ParseRFC3339(text); }
// Counts whole blocks of 24 hours back from the start instant, so each result keeps that instant's
// UTC time of day.
clock::Instant Days(int n) { return partnertest::Start() - std::chrono::hours(24 * n); }

// Keeps the order of the rows, so comparing the result also checks the order in which statuses
// were walked.
std::vector<std::string> Numbers(const std::vector<orders::OfficeRow>& rows) {
  std::vector<std::string> out;
  for (const orders::OfficeRow& r : rows) out.push_back(r.number.String());
  return out;
}

// What one office page request asked for: the status and, when sent, the
// cut-off.
struct Asked {
  // An empty cutoff stands for a request that carried no createdAt filter.
  std::string status;
  std::string cutoff;
  friend bool operator==(const Asked&, const Asked&) = default;
};
// Expects each request to carry a filter list; filters on other fields are passed over.
Asked AskedOf(const Value& body) {
  Asked out;
  const Value* items = body.Find("filters")->Find("items");
  for (const Value& item : items->array()) {
    if (item.Find("field")->text() == "reservation") out.status = item.Find("value")->text();
    if (item.Find("field")->text() == "createdAt") {
      // Checked on every decoded request that has a cut-off, whichever test decodes it.
      EXPECT_EQ(item.Find("operator")->text(), "onOrAfter");
      out.cutoff = item.Find("value")->text();
    }
  }
  return out;
}

TEST(OfficeCutoffTest, CountsCalendarDaysInThePharmacysZone) {
  const date::time_zone* berlin = clock::LoadZone("Europe/Berlin").value();
  // 00:30 in a zone one hour ahead is still the day before in UTC.
  const clock::Instant now = At("2025-03-09T23:30:00Z");
  // 23:30 UTC on 9 March is 00:30 on 10 March in Berlin, and seven days before the 10th is the
  // 3rd. Counted in UTC the day is still the 9th, which gives the 2nd.
  EXPECT_EQ(OfficeCutoff(now, 7, berlin), At("2025-03-03T00:00:00Z"));
  EXPECT_EQ(OfficeCutoff(now, 7, clock::UTC()), At("2025-03-02T00:00:00Z"));
  // Ten days before 10 March crosses the month end; 2025 has no 29 February, so the result is the
  // 28th.
  EXPECT_EQ(OfficeCutoff(now, 10, berlin), At("2025-02-28T00:00:00Z"));
  EXPECT_TRUE(clock::IsZero(OfficeCutoff(now, 0, berlin)));
  EXPECT_TRUE(clock::IsZero(OfficeCutoff(now, -3, berlin)));
}

class InterimOfficeTest : public interimtest::InterimTest {
 protected:
  // A negative number of days leaves the history function empty, while 0 installs one that answers
  // a window of 0 days. Both have to lead to a read without a cut-off.
  void OpenOffice(std::vector<Order> orders, std::int64_t days) {
    InterimOptions o;
    if (days >= 0) {
      o.history = [days](const ctx::Context&,
                         const tenant::ID&) -> errs::Result<OrderHistoryWindow> {
        return OrderHistoryWindow(days);
      };
    }
    OpenDashboard(std::move(orders), std::move(o));
  }
  // One entry per request to the orders view, in the order sent since the log was last cleared.
  std::vector<Asked> AskedPages() const {
    std::vector<Asked> out;
    for (const Value& b : Bodies(*platform_, OrdersViewPath())) out.push_back(AskedOf(b));
    return out;
  }
  // Answers the pages of one status with the function; every other status
  // gets an empty page.
  void Answer(std::string status, std::function<std::string(std::int64_t page)> answer) {
    // Status and function are captured by value because the handler runs long after this call has
    // returned. The page count of 0 for the other statuses is harmless, as those pages hold no
    // rows.
    AnswerPath(OrdersViewPath(), [status, answer](const shoptest::Logged& r) {
      const Value body = jsonx::Parse(r.body).value();
      if (AskedOf(body).status != status) {
        return std::optional<std::string>(ViewBody(Value::MakeArray(), 0));
      }
      return std::optional<std::string>(answer(RequestedPage(r)));
    });
  }
  // n rows of the status, a minute apart, newest first, from the instant.
  static std::vector<Order> Rows(std::string_view prefix, std::string_view status, int n,
                                 clock::Instant newest) {
    std::vector<Order> out;
    // Row i is named by the prefix and i and is i minutes older than the first, so the rows pass
    // the date order check as they stand.
    for (int i = 0; i < n; ++i) {
      out.push_back(
          Row(std::string(prefix) + std::to_string(i), status, newest - std::chrono::minutes(i)));
    }
    return out;
  }
};

// The statuses in the order a read must walk them, written out so that a change in the production
// list shows up here. Complete is absent on purpose.
const std::vector<std::string> kStatuses = {
    "new",         "confirmed", "inprocess",       "manufactured",        "pickupready",
    "delivered",   "canceled",  "onhold_feedback", "onhold_doc_feedback", "onhold_missing_goods",
    "onhold_other"};

// With a 7-day window the two rows that are 30 days old lie past the cut-off. The display read
// still finds A-5, because confirmed has no cut-off there, but not A-3, because canceled keeps
// one.
TEST_F(InterimOfficeTest, SnapshotAndDisplayCutoffs) {
  OpenOffice({Row("A-1", "new", Days(1)), Row("A-2", "canceled", Days(2)),
              Row("A-3", "canceled", Days(30)), Row("A-4", "complete", Days(1)),
              Row("A-5", "confirmed", Days(30))},
             7);
  auto rows = interim_->OfficeSnapshotRows(c_, owner_, {});
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_EQ(Numbers(*rows), (std::vector<std::string>{"A-1", "A-2"}));
  std::vector<Asked> want;
  // The start instant falls on 2 February 2026, and seven calendar days earlier is 26 January,
  // sent as midnight UTC.
  for (const std::string& s : kStatuses) want.push_back({s, "2026-01-26T00:00:00Z"});
  EXPECT_EQ(AskedPages(), want);

  // Leaves only the display read's own requests for the comparison below.
  platform_->ClearRequests();
  auto display = interim_->OfficeDisplaySnapshotRows(c_, owner_, {});
  ASSERT_TRUE(display) << display.error().Message();
  // A-5 comes before A-2 because confirmed is walked before canceled.
  EXPECT_EQ(Numbers(*display), (std::vector<std::string>{"A-1", "A-5", "A-2"}));
  want.clear();
  for (const std::string& s : kStatuses) {
    want.push_back({s, s == "canceled" ? "2026-01-26T00:00:00Z" : ""});
  }
  EXPECT_EQ(AskedPages(), want);

  // The office itself never shows complete or canceled rows.
  auto office = interim_->OfficeOrders(c_, owner_, {}, clock_.Now());
  ASSERT_TRUE(office) << office.error().Message();
  // The snapshot holds A-1 and A-2; A-2 is canceled and is removed on the way out.
  EXPECT_EQ(Numbers(*office), (std::vector<std::string>{"A-1"}));
}

TEST_F(InterimOfficeTest, NoWindowSendsNoCutoff) {
  for (const std::int64_t days : {-1, 0}) {
    SCOPED_TRACE(days);
    // Both rows would be lost with a cut-off: one is 300 days old, the other has no date at all.
    OpenOffice({Row("A-3", "canceled", Days(300)), Row("A-9", "new", clock::Instant{})}, days);
    auto rows = interim_->OfficeSnapshotRows(c_, owner_, {});
    ASSERT_TRUE(rows) << rows.error().Message();
    // A-9 comes first since new is walked before canceled; dates play no part across statuses.
    EXPECT_EQ(Numbers(*rows), (std::vector<std::string>{"A-9", "A-3"}));
    for (const Asked& a : AskedPages()) EXPECT_EQ(a.cutoff, "");
  }
}

TEST_F(InterimOfficeTest, CanceledRowPastTheCutoffEndsPagingButLaterRowsAreChecked) {
  OpenOffice({}, 7);
  std::vector<Order> page = Rows("C-", "canceled", 50, Days(5));
  page[10].created_at = Days(9);  // past the cut-off: paging of canceled ends
  page[11].created_at = Days(10);
  // Each answer is full and announces 3 pages, so nothing but the row past the cut-off can end the
  // paging.
  Answer("canceled", [page](std::int64_t) { return ViewBody(OrderRows(page), 3); });
  // Rows after the passing one are not kept, yet still checked for order.
  logx::ScopedDefaultCapture capture(logx::Level::kWarn);
  auto rows = interim_->OfficeSnapshotRows(c_, owner_, {});
  EXPECT_FALSE(rows);  // minute 12 is newer than the row at day 10
  std::vector<Order> sorted = page;
  // Rows 12 to 49 share one instant, which is allowed because only a strictly newer row breaks the
  // order.
  for (std::size_t i = 12; i < sorted.size(); ++i) sorted[i].created_at = Days(11);
  Answer("canceled", [sorted](std::int64_t) { return ViewBody(OrderRows(sorted), 3); });
  platform_->ClearRequests();
  // The failed read above stored no snapshot, so this call asks the dashboard again.
  auto kept = interim_->OfficeSnapshotRows(c_, owner_, {});
  ASSERT_TRUE(kept) << kept.error().Message();
  // Rows 0 to 9 lie within the window. Row 10, at day 9, is the first past it, and everything
  // after it is older still.
  EXPECT_EQ(kept->size(), 10u);
  std::size_t canceled_pages = 0;
  for (const Asked& a : AskedPages()) canceled_pages += a.status == "canceled";
  EXPECT_EQ(canceled_pages, 1u);
}

TEST_F(InterimOfficeTest, UndatedRowsNeedNoCutoff) {
  std::vector<Order> undated = {Row("N-1", "new", clock::Instant{})};
  OpenOffice({}, 0);
  Answer("new", [undated](std::int64_t) { return ViewBody(OrderRows(undated), 1); });
  auto without = interim_->OfficeSnapshotRows(c_, owner_, {});
  ASSERT_TRUE(without) << without.error().Message();
  EXPECT_EQ(Numbers(*without), (std::vector<std::string>{"N-1"}));

  OpenOffice({}, 7);
  Answer("new", [undated](std::int64_t) { return ViewBody(OrderRows(undated), 1); });
  logx::ScopedDefaultCapture capture(logx::Level::kWarn);
  auto with = interim_->OfficeSnapshotRows(c_, owner_, {});
  // The same row that was accepted without a window now fails the read, since its age cannot be
  // compared with the cut-off.
  EXPECT_TRUE(HasCode(with, "order.source_mismatch"));
  EXPECT_TRUE(errs::Is(with.error(), kErrRefused));
  // The first row has no predecessor, so the previous instant is printed as the zero instant, just
  // like the missing date of the row itself.
  EXPECT_EQ(capture.Lines(),
            (std::vector<std::string>{
                "level=WARN msg=\"Vododedi office date sort mismatch\" requested_status=new "
                "requested_cutoff=2026-01-26T00:00:00.000Z "
                "previous_created_at=0001-01-01T00:00:00.000Z "
                "returned_created_at=0001-01-01T00:00:00.000Z page=1 page_count=1 row_count=1"}));
}

TEST_F(InterimOfficeTest, DuplicateNumbersAppearOnceUnderTheFirstStatus) {
  OpenOffice({}, 0);
  AnswerPath(OrdersViewPath(), [](const shoptest::Logged& r) {
    const std::string status = AskedOf(jsonx::Parse(r.body).value()).status;
    if (status != "new" && status != "inprocess") {
      return std::optional<std::string>(ViewBody(Value::MakeArray(), 0));
    }
    // D-1 is reported under both statuses; the second row is numbered after its status and so is
    // unique to it.
    std::vector<Order> rows = {Row("D-1", status, Days(1)), Row(status, status, Days(2))};
    return std::optional<std::string>(ViewBody(OrderRows(rows), 1));
  });
  auto rows = interim_->OfficeSnapshotRows(c_, owner_, {});
  ASSERT_TRUE(rows) << rows.error().Message();
  // The second D-1, under inprocess, is dropped without disturbing the row that follows it.
  EXPECT_EQ(Numbers(*rows), (std::vector<std::string>{"D-1", "new", "inprocess"}));
  EXPECT_EQ((*rows)[0].status, orders::kStatusNew);
}

TEST_F(InterimOfficeTest, SnapshotLivesNinetySeconds) {
  OpenOffice({Row("A-1", "new", Days(1))}, 7);
  ASSERT_TRUE(interim_->OfficeSnapshotRows(c_, owner_, {}));
  const std::size_t crawl = Bodies(*platform_, OrdersViewPath()).size();
  // An empty status still costs one request, so a crawl over a single order sends one request per
  // status.
  EXPECT_EQ(crawl, kStatuses.size());
  clock_.Advance(std::chrono::seconds(89));
  auto served = interim_->OfficeSnapshotRows(c_, owner_, {});
  ASSERT_TRUE(served);
  EXPECT_EQ(Numbers(*served), (std::vector<std::string>{"A-1"}));
  // An unchanged request count proves that the rows came from memory.
  EXPECT_EQ(Bodies(*platform_, OrdersViewPath()).size(), crawl);
  // Brings the age to exactly 90 seconds, which no longer counts as fresh.
  clock_.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(interim_->OfficeSnapshotRows(c_, owner_, {}));
  EXPECT_EQ(Bodies(*platform_, OrdersViewPath()).size(), 2 * crawl);

  // A failed read keeps the held snapshot for nobody: the next call reads
  // again; an invalidation drops it.
  ASSERT_TRUE(interim_->InvalidateOffice(c_, owner_));
  ASSERT_TRUE(interim_->OfficeSnapshotRows(c_, owner_, {}));
  // The clock has not moved since the second crawl, so only the invalidation can have caused the
  // third.
  EXPECT_EQ(Bodies(*platform_, OrdersViewPath()).size(), 3 * crawl);
  // The foreign pharmacy is turned away by both calls, although a fresh snapshot is held at this
  // moment.
  EXPECT_TRUE(HasCode(interim_->InvalidateOffice(c_, tenant::MustParse("apotheke-nord")),
                      "tenant.unknown"));
  EXPECT_TRUE(HasCode(interim_->OfficeSnapshotRows(c_, tenant::MustParse("apotheke-nord"), {}),
                      "tenant.unknown"));
}

TEST_F(InterimOfficeTest, HistoryFailurePassesUnchanged) {
  InterimOptions o;
  o.history = [](const ctx::Context&, const tenant::ID&) -> errs::Result<OrderHistoryWindow> {
    return errs::Fail(apperr::New("internal.unavailable"));
  };
  OpenDashboard({}, std::move(o));
  EXPECT_TRUE(HasCode(interim_->OfficeSnapshotRows(c_, owner_, {}), "internal.unavailable"));
  // The window is asked for before the first page, so its failure must leave the dashboard
  // untouched.
  EXPECT_TRUE(platform_->Requests().empty());
}

TEST_F(InterimOfficeTest, WarningsCarryTheirAttributesInOrder) {
  struct Case {
    std::string name;
    std::function<std::string(std::int64_t page)> answer;
    std::string line;
  };
  // Each case breaks one promise in the pages of new, the first status walked, so the read fails
  // before any other status is asked.
  const std::vector<Case> cases = {
      {"51 rows",
       [](std::int64_t) { return ViewBody(OrderRows(Rows("X-", "new", 51, Days(1))), 2); },
       "level=WARN msg=\"Vododedi office page exceeds requested size\" requested_status=new "
       "page=1 page_count=2 row_count=51"},
      {"page count 0 with rows",
       [](std::int64_t) { return ViewBody(OrderRows(Rows("X-", "new", 3, Days(1))), 0); },
       "level=WARN msg=\"Vododedi office pagination mismatch\" requested_status=new page=1 "
       "page_count=0 row_count=3"},
      {"another status",
       [](std::int64_t) { return ViewBody(OrderRows(Rows("X-", "confirmed", 2, Days(1))), 1); },
       "level=WARN msg=\"Vododedi office status filter mismatch\" requested_status=new "
       "returned_status=confirmed page=1 page_count=1 row_count=2"},
      {"newer row",
       [](std::int64_t) {
         std::vector<Order> rows = Rows("X-", "new", 3, Days(1));
         // Row 1 is dated 08:59 and this one 12:00 on the same day, so the order breaks between
         // the second and third row.
         rows[2].created_at = At("2026-02-01T12:00:00Z");
         return ViewBody(OrderRows(rows), 1);
       },
       "level=WARN msg=\"Vododedi office date sort mismatch\" requested_status=new "
       "requested_cutoff=2026-01-26T00:00:00.000Z previous_created_at=2026-02-01T08:59:00.000Z "
       "returned_created_at=2026-02-01T12:00:00.000Z page=1 page_count=1 row_count=3"},
      {"sixty full pages",
       [](std::int64_t page) {
         // Each page starts an hour before the last one and spans 49 minutes, so the order holds
         // across pages. Page 60 starts 60 hours back, on 29 January, still inside the window.
         // With 61 pages announced, neither the cut-off nor the page count ends the walk before
         // the limit does.
         return ViewBody(OrderRows(Rows("P" + std::to_string(page) + "-", "new", 50,
                                        Days(1) - std::chrono::hours(page))),
                         61);
       },
       "level=WARN msg=\"Vododedi office page limit reached\" requested_status=new page=60 "
       "page_count=61 row_count=50"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    OpenOffice({}, 7);
    Answer("new", tc.answer);
    logx::ScopedDefaultCapture capture(logx::Level::kWarn);
    auto rows = interim_->OfficeSnapshotRows(c_, owner_, {});
    ASSERT_TRUE(HasCode(rows, "order.source_mismatch"));
    EXPECT_TRUE(errs::Is(rows.error(), kErrRefused));
    // Comparing the whole capture also proves that the read stopped at its first warning.
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{tc.line});
  }
  // A page count of 0 without rows ends the status quietly.
  OpenOffice({}, 7);
  // The counterpart of the mismatch case above: a count of 0 is refused only when rows come with
  // it.
  Answer("new", [](std::int64_t) { return ViewBody(Value::MakeArray(), 0); });
  logx::ScopedDefaultCapture capture(logx::Level::kWarn);
  auto quiet = interim_->OfficeSnapshotRows(c_, owner_, {});
  ASSERT_TRUE(quiet) << quiet.error().Message();
  EXPECT_TRUE(capture.Lines().empty());
}

}  // namespace kalvento::integrations::shop::interimofficetest
