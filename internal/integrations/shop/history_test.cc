/*
 * Pins how the shop's order history is stored, which spans count as covered and how a range read
 * fills gaps. The codec and rules tests call free functions on hand-built values. The
 * RangeHistoryTest cases go through the fixture: a read loads the stored snapshot, asks the
 * counting source for a missing span, saves the merged rows and answers from them. The tests then
 * compare the returned rows, the stored snapshot and the spans asked. The last two use threads and
 * a gate to hold one read open while another caller arrives.
 */
#include "internal/integrations/shop/history.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "internal/integrations/shop/history_test_support.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::shop {
namespace historytest {

using std::chrono::seconds;

// The member names are matched in the text itself: a round trip alone would still pass if writer
// and reader were renamed together, and text already stored would then stop loading.
TEST(HistoryCodecTest, StoredFormNamesMembersAndKeepsRevisionsExact) {
  HistorySnapshot s;
  s.start = At("2026-03-07T23:00:00Z");
  s.end = At("2026-03-09T23:00:00Z");
  s.read_at = At("2026-03-10T10:00:00.123456789Z");
  s.rows = {HistoryOrder(Row("A-1", At("2026-03-08T10:00:00Z")))};
  s.complete = {{"A-1", true}};
  s.attempted = {{"A-1", At("2026-03-10T10:01:00Z")}};
  s.revision = 18446744073709551615ULL;
  s.published = 9007199254740993ULL;  // 2^53 + 1: no double holds it
  s.windows = {{s.start, s.end, s.read_at}};
  const std::string text = EncodeHistory(s).value();
  for (const std::string_view member :
       {R"({"Start":"2026-03-07T23:00:00Z","End":)", R"("ReadAt":"2026-03-10T10:00:00.123456789Z")",
        R"("NextBatch":)", R"("Rows":[{)", R"("Complete":{"A-1":true})",
        R"("Attempted":{"A-1":"2026-03-10T10:01:00Z"})", R"("Revision":18446744073709551615)",
        R"("Published":9007199254740993)", R"("Windows":[{"Start":)"}) {
    EXPECT_NE(text.find(member), std::string::npos) << member << " in " << text;
  }
  auto back = DecodeHistory(text);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, s);
  EXPECT_GT(back->revision, back->published);
}

TEST(HistoryCodecTest, DamagedTextIsRefusedClearly) {
  // In turn: a number where text belongs, a negative and a fractional revision, text that is no
  // timestamp, and JSON cut off after its first brace.
  for (const std::string_view text : {R"({"Rows":[{"Number":12}]})", R"({"Revision":-1})",
                                      R"({"Revision":1.5})", R"({"Start":"gestern"})", "{"}) {
    SCOPED_TRACE(text);
    auto back = DecodeHistory(text);
    ASSERT_FALSE(back);
    EXPECT_TRUE(back.error().Message().starts_with("shop: the stored order history is damaged: "))
        << back.error().Message();
  }
}

// One poor line spoils the whole order: a good line next to a blank-named one gives named false.
// Quantified needs amounts above 0. Complete needs names, amounts and a price that is present and
// not negative, so a price of 0 passes while Num{} does not. An order without lines fails all
// three.
TEST(HistoryRulesTest, CompletenessOfLines) {
  const Line good{.name = "Blüte", .amount = Num::Of(5), .price_per_gram = Num::Of(0)};
  Line blank = good;
  blank.name = " \t";
  Line zero = good;
  zero.amount = Num::Of(0);
  Line unpriced = good;
  unpriced.price_per_gram = Num{};
  Line negative = good;
  negative.price_per_gram = Num::Of(-1);
  struct Case {
    const char* name;
    std::vector<Line> lines;
    bool named, quantified, complete;
  } cases[] = {
      {"no lines", {}, false, false, false},
      {"complete, price 0 counts", {good}, true, true, true},
      {"a blank name", {good, blank}, false, true, false},
      {"amount 0", {zero}, true, false, false},
      {"no price", {good, unpriced}, true, true, false},
      {"negative price", {negative}, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HistoryNamed(c.lines), c.named);
    EXPECT_EQ(HistoryQuantified(c.lines), c.quantified);
    EXPECT_EQ(HistoryComplete(c.lines), c.complete);
  }
}

// The number has to match exactly, even to a trailing space. Id and creation instant count against
// a match only when both orders carry them: a cleared id still matches, but "x" against "id-A-1"
// does not.
TEST(HistoryRulesTest, SameOrderAndHistoryForm) {
  const Order a = Row("A-1", At("2026-03-08T10:00:00Z"));
  Order no_id = a;
  no_id.id.clear();
  Order no_time = a;
  no_time.created_at = {};
  Order other_id = a;
  other_id.id = "x";
  Order other_time = a;
  other_time.created_at += seconds(1);
  Order other_number = a;
  other_number.number = "A-1 ";
  EXPECT_TRUE(SameHistoryOrder(a, no_id));
  EXPECT_TRUE(SameHistoryOrder(no_time, a));
  EXPECT_FALSE(SameHistoryOrder(a, other_id));
  EXPECT_FALSE(SameHistoryOrder(other_time, a));
  EXPECT_FALSE(SameHistoryOrder(a, other_number));

  Order full = a;
  full.carrier.carrier = "DHL";
  full.value = Num::Of(47.5);
  full.billing.invoice_number = "R-1";
  full.shipments = {{.tracking = "T1", .carrier = std::string(kCarrierDHL)}};
  const Order kept = HistoryOrder(full);
  // Starts from an empty order, so what is not copied below, such as the customer that Row fills
  // in, is expected to be gone from the kept form.
  Order want;
  want.id = a.id;
  want.number = a.number;
  want.created_at = a.created_at;
  want.status = a.status;
  want.payment = a.payment;
  want.delivery_type = a.delivery_type;
  want.carrier = full.carrier;
  want.lines = a.lines;
  EXPECT_EQ(kept, want);
}

// MissingRange answers with one span from the first gap to the last, or nothing when the windows
// cover the request. A window counts for the days before the local day of its read; the read's own
// day counts only while the read is under 90 seconds old. With a read at 12:00Z on 9 March, a
// window over 8 to 11 March covers the 8th, so asking for 8 to 10 leaves 9 to 10 missing.
TEST(HistoryRulesTest, MissingRange) {
  const auto now = At("2026-03-10T10:00:00Z");
  const auto d = [](int day) { return Midnight(2026, 3, day); };
  const auto window = [](clock::Instant from, clock::Instant to, clock::Instant read_at) {
    return HistoryWindow{from, to, read_at};
  };
  const clock::Instant earlier = At("2026-03-09T12:00:00Z");
  struct Case {
    const char* name;
    std::vector<HistoryWindow> windows;
    clock::Instant from, to;
    std::optional<Span> missing;
  } cases[] = {
      {"no windows", {}, d(7), d(8), Span{d(7), d(8)}},
      {"covered", {window(d(6), d(9), earlier)}, d(7), d(8), std::nullopt},
      {"covered by two windows",
       {window(d(8), d(9), earlier), window(d(6), d(8), earlier)},
       d(6),
       d(9),
       std::nullopt},
      {"only the second day", {window(d(7), d(8), earlier)}, d(7), d(9), Span{d(8), d(9)}},
      {"a gap at each end reads the whole span",
       {window(d(7), d(8), earlier)},
       d(6),
       d(9),
       Span{d(6), d(9)}},
      {"a window never read covers nothing",
       {window(d(6), d(9), clock::Instant{})},
       d(7),
       d(8),
       Span{d(7), d(8)}},
      {"the day of an old read is not covered",
       {window(d(8), d(11), earlier)},
       d(8),
       d(10),
       Span{d(9), d(10)}},
      {"a fresh read covers its day",
       {window(d(9), d(11), now - seconds(89))},
       d(10),
       d(11),
       std::nullopt},
      {"90 s after it does not",
       {window(d(9), d(11), now - seconds(90))},
       d(9),
       d(11),
       Span{d(10), d(11)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistorySnapshot s;
    s.windows = c.windows;
    const std::optional<HistoryWindow> got = MissingRange(c.from, c.to, s, now, Berlin());
    ASSERT_EQ(got.has_value(), c.missing.has_value());
    if (got) {
      EXPECT_EQ(Span(got->start, got->end), *c.missing);
    }
  }

  // The older single-window form counts as its one window.
  HistorySnapshot single;
  // With an empty windows list, the snapshot's own start, end and read instant stand in for one
  // window; a zero read instant gives none.
  single.start = d(6);
  single.end = d(9);
  single.read_at = earlier;
  EXPECT_EQ(HistoryWindows(single), std::vector<HistoryWindow>{window(d(6), d(9), earlier)});
  EXPECT_FALSE(MissingRange(d(7), d(8), single, now, Berlin()));
  single.read_at = {};
  EXPECT_TRUE(HistoryWindows(single).empty());
}

// Applying the offset in force at the read to that day's midnight would be an hour out: on 29
// March at 10:00Z it is UTC+2, yet the day began at 23:00Z the evening before, not at 22:00Z. The
// third case, 23:30Z on the 28th, is already 00:30 on the 29th in Berlin.
TEST(HistoryRulesTest, DayBoundaryAcrossTheSpringChangeIsTheLocalMidnight) {
  // Berlin moves from UTC+1 to UTC+2 at 02:00 on 29 March 2026; the day's
  // midnight is still at UTC+1, the next day's at UTC+2.
  struct Case {
    const char* read_at;
    const char* midnight;
  } cases[] = {
      {"2026-03-29T10:00:00Z", "2026-03-28T23:00:00Z"},
      {"2026-03-30T10:00:00Z", "2026-03-29T22:00:00Z"},
      {"2026-03-28T23:30:00Z", "2026-03-28T23:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read_at);
    HistorySnapshot s;
    s.windows = {{At("2026-03-20T00:00:00Z"), At("2026-04-02T00:00:00Z"), At(c.read_at)}};
    // Asked 90 seconds after the read, when the read's own day no longer counts, so the gap starts
    // exactly at that day's midnight.
    const auto got = MissingRange(At("2026-03-25T00:00:00Z"), At("2026-04-01T00:00:00Z"), s,
                                  At(c.read_at) + seconds(90), Berlin());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->start, At(c.midnight));
    EXPECT_EQ(got->end, At("2026-04-01T00:00:00Z"));
  }
}

TEST(HistoryOptionsTest, TheZoneAndTheSourcesAreRequired) {
  auto store = std::make_shared<shoptest::MemoryHistoryStore>();
  auto source = std::make_shared<CountingRange>(nullptr);
  const clock::NowFunc now = [] { return clock::Instant{}; };
  // Each call here leaves out a different one of zone, source, store and clock, so the refusal can
  // be put down to that one.
  auto no_zone = NewRangeHistory({.source = source, .store = store, .now = now});
  ASSERT_FALSE(no_zone);
  EXPECT_EQ(no_zone.error().Message(), "shop: the range history needs the pharmacy's time zone");
  EXPECT_FALSE(NewRangeHistory({.store = store, .now = now, .location = Berlin()}));
  EXPECT_FALSE(NewRangeHistory({.source = source, .now = now, .location = Berlin()}));
  EXPECT_FALSE(NewRangeHistory({.source = source, .store = store, .location = Berlin()}));
}

// Five orders, one on each Berlin day from 6 to 10 March, with the clock at 11:00 local time on
// the 10th. Reading D(7) to D(9) therefore gives A-2 and A-3. Shop has to run before Build, which
// passes on the source that Shop creates.
class RangeHistoryTest : public HistoryFixture {
 protected:
  void SetUp() override {
    Shop({Row("A-1", At("2026-03-06T10:00:00Z")), Row("A-2", At("2026-03-07T10:00:00Z")),
          Row("A-3", At("2026-03-08T10:00:00Z")), Row("A-4", At("2026-03-09T10:00:00Z")),
          Row("A-5", At("2026-03-10T08:00:00Z"))});
    Build();
  }
  static clock::Instant D(int day) { return Midnight(2026, 3, day); }
};

// An empty span, a reversed one and an unset pharmacy are settled before the store is touched,
// hence no load.
TEST_F(RangeHistoryTest, EmptySpansAndBadPharmaciesReadNothing) {
  EXPECT_TRUE(Read(D(8), D(8)).empty());
  EXPECT_TRUE(Read(D(9), D(8)).empty());
  auto bad = history_->OrdersInRange(c_, tenant::ID{}, D(7), D(8));
  EXPECT_FALSE(bad);
  EXPECT_EQ(store_->calls("LoadHistory"), 0);
  EXPECT_TRUE(source_->Spans().empty());
}

// The save takes the revision from 0 to 1 and leaves published alone. The window carries the
// clock's instant as its read time.
TEST_F(RangeHistoryTest, FirstReadStoresHistoryFormRowsOfTheWholeSpan) {
  EXPECT_EQ(Numbers(Read(D(7), D(9))), (std::vector<std::string>{"A-2", "A-3"}));
  const HistorySnapshot s = Stored();
  EXPECT_EQ(s.revision, 1u);
  EXPECT_EQ(s.published, 0u);
  EXPECT_EQ(s.windows, (std::vector<HistoryWindow>{{D(7), D(9), clock_.Now()}}));
  ASSERT_EQ(s.rows.size(), 2u);
  EXPECT_EQ(s.rows[0], HistoryOrder(Row("A-2", At("2026-03-07T10:00:00Z"))));
  EXPECT_EQ(s.complete, (std::map<std::string, bool>{{"A-2", true}, {"A-3", true}}));
  EXPECT_TRUE(s.attempted.empty());
}

TEST_F(RangeHistoryTest, TodayIsCoveredFor90SecondsAndEarlierDaysForever) {
  Read(D(6), D(11));
  ASSERT_EQ(source_->Spans().size(), 1u);
  // At 89 seconds the read still covers 10 March and the source count stays at 1; one second more
  // reaches the limit of 90 and brings a second source read.
  clock_.Advance(seconds(89));
  EXPECT_EQ(Numbers(Read(D(10), D(11))), (std::vector<std::string>{"A-5"}));
  EXPECT_EQ(source_->Spans().size(), 1u);
  clock_.Advance(seconds(1));
  EXPECT_EQ(Numbers(Read(D(10), D(11))), (std::vector<std::string>{"A-5"}));
  ASSERT_EQ(source_->Spans().size(), 2u);
  EXPECT_EQ(source_->Spans().back(), Span(D(10), D(11)));
  // Days before the day of the read: covered however old the read is.
  clock_.Advance(std::chrono::hours(24 * 40));
  EXPECT_EQ(Numbers(Read(D(6), D(8))), (std::vector<std::string>{"A-1", "A-2"}));
  EXPECT_EQ(Numbers(Read(D(6), D(10))), (std::vector<std::string>{"A-1", "A-2", "A-3", "A-4"}));
  EXPECT_EQ(source_->Spans().size(), 2u);
}

// The orders as a refresh last saw them.
class RefreshedOrders final : public OrderSnapshotSource {
 public:
  errs::Result<std::vector<Order>> OrderSnapshots(const ctx::Context&, const tenant::ID&) override {
    if (cold) return errs::Fail(apperr::New("data.snapshot_cold"));
    return shown;
  }
  std::vector<Order> shown;
  bool cold = false;
};

// A refresh changes a stored row's status only when it shows one matching order. A-3 matches and
// is updated; A-2 comes under another id and A-4 comes twice with two statuses, so both keep what
// is stored.
TEST_F(RangeHistoryTest, StoredRowsFollowTheStatusTheOrdersRefreshShows) {
  auto refreshed = std::make_shared<RefreshedOrders>();
  Build({.current = refreshed});
  std::vector<Order> read = Read(D(6), D(10));
  ASSERT_EQ(read.size(), 4u);
  const std::uint64_t revision = Stored().revision;
  // Read on a later day, a past day is covered for good; the refresh shows
  // an order of it handed over since.
  clock_.Advance(std::chrono::hours(24));
  Order handed = Row("A-3", At("2026-03-08T10:00:00Z"));
  handed.status = "complete";
  handed.payment = "paid";
  handed.lines.clear();
  Order other_id = Row("A-2", At("2026-03-07T10:00:00Z"));
  other_id.id = "another";
  other_id.status = "canceled";
  // Shown in two lists at once: not known which is its status.
  Order twice_a = Row("A-4", At("2026-03-09T10:00:00Z"));
  twice_a.status = "canceled";
  Order twice_b = twice_a;
  twice_b.status = "delivered";
  refreshed->shown = {handed, other_id, twice_a, twice_b};
  // Row gives the status complete, the very value the refresh shows for A-3, so the stored rows
  // are first set to pickupready. Otherwise the update would change nothing and the revision would
  // not move.
  Plant([&] {
    HistorySnapshot s = Stored();
    for (Order& row : s.rows) row.status = "pickupready";
    return s;
  }());
  const std::size_t spans = source_->Spans().size();

  read = Read(D(8), D(9));
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].status, "complete");
  EXPECT_FALSE(read[0].lines.empty()) << "the lines stay as stored";
  EXPECT_EQ(source_->Spans().size(), spans) << "the platform is not asked again";
  HistorySnapshot s = Stored();
  EXPECT_EQ(s.revision, revision + 1) << "the analytics take the rows again";
  std::map<std::string, std::string> statuses;
  for (const Order& row : s.rows) statuses[row.number] = row.status;
  EXPECT_EQ(statuses, (std::map<std::string, std::string>{{"A-1", "pickupready"},
                                                          {"A-2", "pickupready"},
                                                          {"A-3", "complete"},
                                                          {"A-4", "pickupready"}}));
  // Nothing changed since: the answer comes from the stored rows as it is.
  Read(D(6), D(10));
  // The wider span takes in A-2 and A-4 as well, so their unusable refresh entries do not move the
  // revision either.
  EXPECT_EQ(Stored().revision, revision + 1);
  // A cold refresh leaves the stored rows standing.
  refreshed->cold = true;
  EXPECT_EQ(Read(D(8), D(9)).at(0).status, "complete");
}

// The first request stores the 7th, and the second lacks only the 8th. The third lacks the 6th and
// the 9th; as a gap is answered with one span, the days between are read again, and their rows
// must be replaced, not doubled.
TEST_F(RangeHistoryTest, ReadsOnlyTheMissingSpanAndReplacesItsRows) {
  Read(D(7), D(8));
  EXPECT_EQ(Numbers(Read(D(7), D(9))), (std::vector<std::string>{"A-2", "A-3"}));
  // A gap at each end: the whole span from the first gap to the last.
  EXPECT_EQ(Numbers(Read(D(6), D(10))), (std::vector<std::string>{"A-1", "A-2", "A-3", "A-4"}));
  EXPECT_EQ(source_->Spans(), (std::vector<Span>{{D(7), D(8)}, {D(8), D(9)}, {D(6), D(10)}}));
  const HistorySnapshot s = Stored();
  EXPECT_EQ(s.revision, 3u);
  EXPECT_EQ(Numbers(s.rows), (std::vector<std::string>{"A-1", "A-2", "A-3", "A-4"}));
  // The last window encloses the earlier ones, so a single window with the newest read time is
  // left.
  EXPECT_EQ(s.windows, (std::vector<HistoryWindow>{{D(6), D(10), clock_.Now()}}));
}

TEST_F(RangeHistoryTest, RowsWithoutCreationInstantStayStoredButNeverReturn) {
  // Z-0 has no creation instant, so no span contains it. Both answers leave it out, and replacing
  // the rows of a later span does not remove it.
  source_->set_extra({Row("Z-0", clock::Instant{})});
  EXPECT_EQ(Numbers(Read(D(7), D(8))), (std::vector<std::string>{"A-2"}));
  source_->set_extra({});
  EXPECT_EQ(Numbers(Read(D(8), D(9))), (std::vector<std::string>{"A-3"}));
  EXPECT_EQ(Numbers(Stored().rows), (std::vector<std::string>{"A-2", "Z-0", "A-3"}));
}

// Stored lines are carried over to a re-read row that comes without them, provided it is the same
// order. The second rewrite changes the id from id-A-5 to other, so the old lines may belong to a
// different order and are dropped, along with the entry in complete.
TEST_F(RangeHistoryTest, ReReadRowsKeepTheirLinesOnlyWhenTheSameOrder) {
  Read(D(10), D(11));
  // The platform now lists without lines, and A-5 under another id.
  clock_.Advance(seconds(90));
  source_->set_rewrite([](Order& row) { row.lines.clear(); });
  Read(D(10), D(11));
  EXPECT_EQ(Stored().rows[0].lines, Row("A-5", {}).lines);
  clock_.Advance(seconds(90));
  source_->set_rewrite([](Order& row) {
    row.lines.clear();
    row.id = "other";
  });
  const std::vector<Order> rows = Read(D(10), D(11));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].lines.empty());
  EXPECT_EQ(Stored().complete, (std::map<std::string, bool>{}));
}

TEST_F(RangeHistoryTest, LinesComeFromTheLocalDetailsWhenNotKnown) {
  Build({.local = simulator_});
  // Strips lines from what the source hands on; the simulator, used here as the local detail
  // source too, still has them.
  source_->set_rewrite([](Order& row) { row.lines.clear(); });
  const std::vector<Order> rows = Read(D(7), D(8));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].lines, Row("A-2", {}).lines);
  EXPECT_TRUE(Stored().complete.at("A-2"));

  // A local detail of another order fails the read and saves nothing.
  source_->set_rewrite([](Order& row) {
    row.lines.clear();
    row.id = "other";
  });
  const std::string before = *store_->Text(pharmacy_);
  auto mismatch = history_->OrdersInRange(c_, pharmacy_, D(8), D(9));
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(apperr::HasCode(mismatch.error(), "order.source_mismatch"));
  EXPECT_EQ(*store_->Text(pharmacy_), before);
}

// A stored mark of complete does not stand against its row: A-1 is planted as complete, but its
// line has no price.
TEST_F(RangeHistoryTest, StoredCompleteRowWithoutPriceLoadsIncomplete) {
  HistorySnapshot s;
  s.rows = {HistoryOrder(Row("A-1", At("2026-03-06T10:00:00Z"), /*priced=*/false))};
  s.complete = {{"A-1", true}};
  s.windows = {{D(6), D(7), At("2026-03-08T10:00:00Z")}};
  s.revision = 4;
  Plant(s);
  // The 7th is not covered, so this call reads and saves, and the corrected mark can be seen in
  // the store.
  Read(D(7), D(8));
  const HistorySnapshot after = Stored();
  EXPECT_EQ(after.complete, (std::map<std::string, bool>{{"A-1", false}, {"A-2", true}}));
  EXPECT_EQ(after.revision, 5u);
  EXPECT_EQ(after.windows.size(), 2u);
}

TEST_F(RangeHistoryTest, OlderStoredFormsStayReadableAndDamagedOnesStay) {
  // One window, no "Windows", "Attempted" or "NextBatch".
  const std::string older =
      R"({"Start":"2026-03-05T23:00:00Z","End":"2026-03-07T23:00:00Z",)"
      R"("ReadAt":"2026-03-09T08:00:00.5+01:00","Rows":[)" +
      EncodeOrder(HistoryOrder(Row("A-1", At("2026-03-06T10:00:00Z")))).value() +
      R"(],"Complete":{"A-1":true},"Revision":9007199254740993,"Published":7})";
  // The planted start and end are D(6) and D(8), read on the 9th, so both days count as covered.
  store_->Plant(pharmacy_, older);
  EXPECT_EQ(Numbers(Read(D(6), D(8))), (std::vector<std::string>{"A-1"}));
  EXPECT_TRUE(source_->Spans().empty());
  Read(D(8), D(9));
  const HistorySnapshot s = Stored();
  // Through a double, 9007199254740993 would round to 9007199254740992 and the next revision would
  // be one too low.
  EXPECT_EQ(s.revision, 9007199254740994ULL);
  EXPECT_EQ(s.published, 7u);
  EXPECT_EQ(s.windows, (std::vector<HistoryWindow>{{D(6), D(8), At("2026-03-09T07:00:00.5Z")},
                                                   {D(8), D(9), clock_.Now()}}));

  // A snapshot that cannot be decoded is an error and stays as it is; overwriting it with a fresh
  // read would lose its revision and published counts.
  store_->Plant(pharmacy_, R"({"Rows":"kaputt"})");
  auto damaged = history_->OrdersInRange(c_, pharmacy_, D(6), D(8));
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().Message().starts_with("shop: the stored order history is damaged"));
  EXPECT_EQ(*store_->Text(pharmacy_), R"({"Rows":"kaputt"})");
}

// Rows that were read but not saved are not handed out. The source is asked once, without a retry.
TEST_F(RangeHistoryTest, FailedSaveReturnsTheErrorAndNoRows) {
  const errs::Error refused = errs::New("store down");
  store_->set_hook([&](const ctx::Context&, std::string_view op) -> errs::Result<void> {
    if (op == "SaveHistory") return errs::Fail(refused);
    return {};
  });
  auto rows = history_->OrdersInRange(c_, pharmacy_, D(7), D(9));
  ASSERT_FALSE(rows);
  EXPECT_TRUE(errs::Is(rows.error(), refused));
  EXPECT_FALSE(store_->Text(pharmacy_));
  EXPECT_EQ(source_->Spans().size(), 1u);
}

// The second caller arrives while the first is held inside the source read, with nothing stored
// yet. It must then be served from the rows the first one saves, which leaves one span and
// revision 1.
TEST_F(RangeHistoryTest, TwoCallersOnOneMissingSpanMakeOneSourceRead) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The promise entered can be set just once, so the gate must be taken away before another read
  // could reach it.
  source_->set_gate([&entered, released] {
    entered.set_value();
    released.wait();
  });
  std::vector<Order> first;
  std::thread crawl([&] { first = Read(D(7), D(9)); });
  // Returns once the first read has recorded its span and holds at the gate. That read keeps its
  // own copy, so clearing the gate next does not let it go.
  entered.get_future().wait();
  source_->set_gate(nullptr);
  // The second caller misses the stored rows while the first still reads.
  std::promise<void> missed;
  auto loads = std::make_shared<std::atomic<int>>(0);
  // A caller may load more than once, and a second set_value on one promise would throw, so the
  // first load alone gives the signal.
  store_->set_hook([&missed, loads](const ctx::Context&, std::string_view op) {
    if (op == "LoadHistory" && ++*loads == 1) missed.set_value();
    return errs::Result<void>();
  });
  std::vector<Order> second;
  std::thread waiter([&] { second = Read(D(7), D(9)); });
  missed.get_future().wait();
  release.set_value();
  crawl.join();
  waiter.join();
  EXPECT_EQ(Numbers(first), (std::vector<std::string>{"A-2", "A-3"}));
  EXPECT_EQ(Numbers(second), Numbers(first));
  EXPECT_EQ(source_->Spans().size(), 1u);
  EXPECT_EQ(Stored().revision, 1u);
}

// The first caller holds the slot while stuck at the gate. The second asks for the 6th, which the
// first is not reading, and still has to wait, so the slot is not tied to a span; its 50 ms
// context then ends the wait.
TEST_F(RangeHistoryTest, WaitingForTheSlotEndsWithTheContext) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  source_->set_gate([&entered, released] {
    entered.set_value();
    released.wait();
  });
  std::thread crawl([&] { Read(D(7), D(9)); });
  entered.get_future().wait();
  // The stored-rows check passes, then the wait for the slot runs out.
  auto [limited, cancel] = ctx::WithTimeout(c_, std::chrono::milliseconds(50));
  auto rows = history_->OrdersInRange(limited, pharmacy_, D(6), D(7));
  cancel();
  // The gate has to open before the join, or the reading thread would wait at it without end.
  release.set_value();
  crawl.join();
  // Checked after the join: a failed ASSERT leaves the test at once, and destroying a thread that
  // is still joinable ends the process.
  ASSERT_FALSE(rows);
  EXPECT_TRUE(errs::Is(rows.error(), ctx::kDeadlineExceeded));
  EXPECT_EQ(source_->Spans().size(), 1u);
}

}  // namespace historytest
}  // namespace kalvento::integrations::shop
