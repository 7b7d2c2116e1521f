/*
 * Exercises key making, ledger booking, order fulfilment, coverage and the summary against
 * in-memory fakes. One MemoryFulfilments object serves as both the run shelf and the marker store,
 * so a booking made through the ledger shows up in the runs the next plan reads. One Orders object
 * likewise answers as authoritative and as preview source. The fixture starts with run A holding 3
 * packages and run B holding 5, and the tests change the fakes directly to set up refusals, a full
 * ledger and lost races.
 */
#include "internal/domain/batchproduction/fulfilment.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/domain/batchproduction/batchproduction_test_support.h"

namespace kalvento::domain::batchproduction {
namespace {

using fixtures::At;
using fixtures::CodeOf;
using fixtures::Nord;
using fixtures::Stocked;

const clock::Instant kBookAt = At("2025-04-01T10:00:00Z");

// Runs and markers in memory, with the store's all-or-nothing commit.
class MemoryFulfilments final : public FulfilmentRepository, public Shelf {
 public:
  errs::Result<std::map<std::string, Batch>> Batches(const ctx::Context&, const tenant::ID&,
                                                     const std::vector<Nr>& nrs) override {
    std::map<std::string, Batch> out;
    for (const Nr& nr : nrs) {
      // A number without a run is left out of the map, not reported as an error; the ledger turns
      // the gap into batch.not_found.
      if (auto it = runs.find(nr.String()); it != runs.end()) out.emplace(it->first, it->second);
    }
    return out;
  }
  errs::Result<void> Commit(const ctx::Context&, const tenant::ID&,
                            const FulfilmentCommit& commit) override {
    // Counted before any outcome is decided, so a count of 0 proves that the ledger refused
    // without trying to commit.
    ++commits;
    if (commit_fault) {
      // A concurrent booking of the same order files its marker first.
      if (racer) markers[racer->key.String()] = *racer;
      return errs::Fail(commit_fault);
    }
    // Wraps the sentinel as a store would, so the ledger has to recognise it with errs::Is and not
    // by comparing the error directly.
    if (markers.contains(commit.record.key.String())) {
      return errs::Fail(errs::Errorf("%w: %v", kErrAlreadyApplied, errs::New("exists")));
    }
    // Stock is taken from a copy that replaces runs only after each allocation has fitted. A
    // refusal at the second allocation therefore leaves the first run unchanged.
    auto next = runs;
    for (const Allocation& a : commit.record.allocations) {
      Batch& b = next.at(a.nr.String());
      if (a.packages > b.Remaining()) return errs::Fail(CodeError("batch.stock_insufficient"));
      b.sold_count += a.packages;
    }
    runs = std::move(next);
    markers[commit.record.key.String()] = commit.record;
    return {};
  }
  errs::Result<std::optional<FulfilmentRecord>> Marker(const ctx::Context&, const tenant::ID&,
                                                       const FulfilmentKey& key) override {
    if (auto it = markers.find(key.String()); it != markers.end()) return it->second;
    return std::nullopt;
  }
  errs::Result<std::int64_t> MarkerCount(const ctx::Context&, const tenant::ID&) override {
    // extra_markers lets a test reach the marker limit without filing thousands of records.
    return extra_markers + static_cast<std::int64_t>(markers.size());
  }
  errs::Result<std::vector<Batch>> List(const ctx::Context&, const tenant::ID&) override {
    std::vector<Batch> out;
    for (const auto& [nr, b] : runs) out.push_back(b);
    return out;
  }

  void Add(const Batch& b) { runs[b.nr.String()] = b; }

  std::map<std::string, Batch> runs;
  std::map<std::string, FulfilmentRecord> markers;
  std::int64_t extra_markers = 0;
  // While set, each Commit fails with this error and takes no stock.
  errs::Error commit_fault;
  // The marker filed just before that failure, standing for the booking that won the race. Without
  // it the ledger finds nothing to answer with.
  std::optional<FulfilmentRecord> racer;
  int commits = 0;
};

class Orders final : public OrderSource, public PreviewOrderSource {
 public:
  // A single override satisfies both base interfaces, since their Order methods share one
  // signature. The map key and the number inside the order may differ, which the mismatch case in
  // Refusals uses.
  errs::Result<SourceOrder> Order(const ctx::Context&, const tenant::ID&,
                                  std::string_view number) override {
    auto it = orders.find(std::string(number));
    if (it == orders.end()) return errs::Fail(errs::Errorf("shop: %w", kErrOrderNotFound));
    return it->second;
  }
  std::map<std::string, SourceOrder> orders;
};

// The weight is the only thing planning has to vary on here: with packages of 5000, 20000 needs
// four and 7500 cannot be met by whole packages.
SourceOrder Delivered(std::string number, Milligrams grams) {
  return SourceOrder{
      .number = std::move(number),
      .status = orders::kStatusDelivered,
      .customer = Customer{"Anna", "Muster"},
      .items = {OrderItem{
          .name = "", .pzn = "12345678", .product_id = "", .product_key = "", .grams = grams}}};
}

class FulfilmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<fixtures::TestClock>(kBookAt);
    store_ = std::make_shared<MemoryFulfilments>();
    orders_ = std::make_shared<Orders>();
    // The fulfilment books through a ledger of its own over the same store.
    ledger_ = std::make_unique<Ledger>(clock_, store_, fixtures::TestVerifiers());
    // The store is passed as the shelf and also sits behind the ledger, and orders_ fills both
    // source roles. The shared clock lets a test move time for all of them at once.
    fulfilment_ =
        NewFulfilment(store_, std::make_unique<Ledger>(clock_, store_, fixtures::TestVerifiers()),
                      orders_, orders_, fixtures::TestVerifiers(), clock_)
            .value();
    store_->Add(Stocked("A", 3));
    store_->Add(Stocked("B", 5, 5000, 60));
  }

  std::shared_ptr<fixtures::TestClock> clock_;
  std::shared_ptr<MemoryFulfilments> store_;
  std::shared_ptr<Orders> orders_;
  std::unique_ptr<Ledger> ledger_;
  std::unique_ptr<const Fulfilment> fulfilment_;
  const ctx::Context ctx_ = ctx::Background();
};

TEST_F(FulfilmentTest, BooksOnceAndAnswersRepeatsWithTheFirstBooking) {
  orders_->orders["1001"] = Delivered("1001", 20000);
  // The key check trims and accepts this number, but the source is then asked for the text with
  // its spaces, which the map does not hold.
  auto first = fulfilment_->Fulfil(ctx_, Nord(), " 1001 ");
  ASSERT_FALSE(first) << "the source answers the trimmed number only";
  first = fulfilment_->Fulfil(ctx_, Nord(), "1001");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_FALSE(first->already_applied);
  EXPECT_EQ(first->applied_at, kBookAt);
  // Four packages are needed: the plan empties A with 3 and takes 1 from B. That moves A from 7
  // sold to 10 and B from 5 to 6.
  ASSERT_EQ(first->allocations.size(), 2u);
  EXPECT_EQ(first->allocations[0].packages, 3);
  EXPECT_EQ(store_->runs.at("A-D07").sold_count, 10);
  EXPECT_EQ(store_->runs.at("B-D07").sold_count, 6);

  // Moving the clock shows that a repeat returns the stored booking time and not the current one.
  clock_->Set(kBookAt + std::chrono::hours(1));
  auto again = fulfilment_->Fulfil(ctx_, Nord(), "1001");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->already_applied);
  EXPECT_EQ(again->applied_at, kBookAt);
  EXPECT_EQ(again->allocations, first->allocations);
  EXPECT_EQ(store_->runs.at("B-D07").sold_count, 6);
  // The repeat was answered from the marker, so the store saw a single commit.
  EXPECT_EQ(store_->commits, 1);
}

TEST_F(FulfilmentTest, Refusals) {
  orders_->orders["open"] = Delivered("open", 5000);
  orders_->orders["open"].status = orders::kStatusInProcess;
  orders_->orders["other"] = Delivered("OTHER", 5000);
  orders_->orders["odd"] = Delivered("odd", 7500);
  struct Case {
    const char* number;
    const char* code;
  };
  // Each case stops at a different step of Fulfil: status, number comparison, source lookup,
  // planning and key check. The tab sits inside the number, where trimming does not remove it.
  const Case cases[] = {{"open", "batch.order_not_fulfilled"},
                        {"other", "batch.order_source_mismatch"},
                        {"missing", "batch.order_not_found"},
                        {"odd", "batch.plan_no_match"},
                        {"tab\there", "batch.order_number_invalid"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    auto got = fulfilment_->Fulfil(ctx_, Nord(), c.number);
    ASSERT_FALSE(got);
    EXPECT_EQ(CodeOf(got.error()), c.code);
  }
  EXPECT_EQ(store_->commits, 0);
  // A default-constructed tenant fails validation, which runs before the number is looked at.
  EXPECT_EQ(CodeOf(fulfilment_->Fulfil(ctx_, tenant::ID(), "1").error()), "tenant.unknown");
}

TEST_F(FulfilmentTest, LedgerChecks) {
  Batch broken = Stocked("X", 5);
  // Changing a released run makes its verification fail, although its status still says released
  // and it has 5 packages left.
  broken.notes = "changed after release";
  store_->Add(broken);
  const Nr a = store_->runs.at("A-D07").nr;
  const Nr b = store_->runs.at("B-D07").nr;
  std::vector<Allocation> hundred_and_one(101, Allocation{b, 1});
  // The 100 entries name one run and merge to 100 packages, exactly at both limits, so the refusal
  // comes from the missing run and not from the allocation checks.
  std::vector<Allocation> hundred(100, Allocation{ParseNr("NONE-D01").value(), 1});
  struct Case {
    const char* name;
    std::vector<Allocation> allocations;
    const char* code;
    std::int64_t got, remaining;
  };
  // The duplicates show that merging precedes the checks on totals: 60 and 50 pass alone but make
  // 110, and 2 and 2 make 4 against the 3 left in A. A got of 0 means the fault carries no count,
  // except for the empty list, where 0 is the count.
  const Case cases[] = {
      {"merged above 100", {{b, 60}, {b, 50}}, "batch.allocations_invalid", 110, 0},
      {"101 allocations", hundred_and_one, "batch.allocations_invalid", 101, 0},
      {"100 allocations pass to the run check", hundred, "batch.not_found", 0, 0},
      {"no allocations", {}, "batch.allocations_invalid", 0, 0},
      {"101 packages", {{b, 101}}, "batch.allocations_invalid", 101, 0},
      {"empty number", {{Nr(), 1}}, "batch.allocations_invalid", 0, 0},
      {"more than left", {{a, 2}, {a, 2}}, "batch.stock_insufficient", 0, 3},
      {"release broken", {{broken.nr, 1}}, "batch.release_integrity_invalid", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ledger_->Apply(ctx_, Nord(), "order-1", c.allocations);
    ASSERT_FALSE(got);
    auto fault = errs::As<Error>(got.error());
    ASSERT_NE(fault, nullptr) << got.error().Message();
    EXPECT_EQ(fault->code().String(), c.code);
    EXPECT_EQ(fault->fault().got, c.got);
    EXPECT_EQ(fault->fault().remaining, c.remaining);
  }
  EXPECT_EQ(store_->commits, 0);

  // A sold-out run leaves nothing, whatever was planned.
  store_->runs.at("A-D07").sold_count = 12;
  auto sold_out = ledger_->Apply(ctx_, Nord(), "order-1", {{a, 1}});
  ASSERT_FALSE(sold_out);
  EXPECT_EQ(sold_out.error().Message(), "defektur A-D07: batch.stock_insufficient");
}

TEST_F(FulfilmentTest, FullLedgerAndLostRace) {
  const Nr b = store_->runs.at("B-D07").nr;
  ASSERT_TRUE(ledger_->Apply(ctx_, Nord(), "booked", {{b, 1}}));
  // Together with the marker just booked this gives 20001, the figure in the message below.
  store_->extra_markers = kMaxMarkers;
  auto full = ledger_->Apply(ctx_, Nord(), "new", {{b, 1}});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().Message(),
            "defektur: batch.fulfilment_ledger_full (expected 20000, got 20001)");
  // An order that is already booked is answered even when the ledger is full, because its marker
  // is looked up before the count.
  auto repeated = ledger_->Apply(ctx_, Nord(), "booked", {{b, 1}});
  ASSERT_TRUE(repeated);
  EXPECT_TRUE(repeated->already_applied);
  store_->extra_markers = 0;

  // Another booking of the same order came first: its marker is the answer.
  store_->commit_fault = errs::Errorf("%w: %v", kErrAlreadyApplied, errs::New("race"));
  const FulfilmentKey key = NewFulfilmentKey("raced").value();
  // Two packages and an earlier time, unlike the request for one, so the assertions can tell the
  // stored marker from the request.
  store_->racer = FulfilmentRecord{key, kBookAt - std::chrono::seconds(1), {{b, 2}}};
  auto raced = ledger_->Apply(ctx_, Nord(), "raced", {{b, 1}});
  ASSERT_TRUE(raced) << raced.error().Message();
  EXPECT_TRUE(raced->already_applied);
  EXPECT_EQ(raced->allocations, store_->racer->allocations);
  // Without a marker to answer with, the commit's fault is returned.
  store_->racer.reset();
  // The marker filed for "raced" is under another key and does not help "lost".
  auto lost = ledger_->Apply(ctx_, Nord(), "lost", {{b, 1}});
  ASSERT_FALSE(lost);
  EXPECT_TRUE(errs::Is(lost.error(), kErrAlreadyApplied));
  // Only kErrAlreadyApplied leads to another marker lookup; other commit errors come back as they
  // are.
  store_->commit_fault = errs::Errorf("%w", kErrStockMoved);
  auto moved = ledger_->Apply(ctx_, Nord(), "moved", {{b, 1}});
  ASSERT_FALSE(moved);
  EXPECT_TRUE(errs::Is(moved.error(), kErrStockMoved));
}

TEST(FulfilmentKeyTest, Grammar) {
  EXPECT_EQ(NewFulfilmentKey(" 1001 ").value(), NewFulfilmentKey("1001").value());
  // The SHA-256 digest of "abc" in lowercase hex. Stored markers are found by this text, so a
  // change of hash or letter case would orphan them.
  EXPECT_EQ(NewFulfilmentKey("abc").value().String(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The characters sit inside or after the text so that they reach the character check; the lone
  // space is trimmed to nothing and fails as empty.
  for (const std::string& bad : {std::string("a\tb"), std::string("a\nb"), std::string(129, 'x'),
                                 std::string("a\u2028b"), std::string("a\x7f"), std::string(" ")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(CodeOf(NewFulfilmentKey(bad).error()), "batch.order_number_invalid");
  }
  // 128 bytes is the longest number accepted, one less than the refused case above.
  EXPECT_TRUE(NewFulfilmentKey(std::string(128, 'x')));
  // A byte that is not valid UTF-8 is tolerated.
  EXPECT_TRUE(NewFulfilmentKey("a\xff"));
}

TEST_F(FulfilmentTest, Classify) {
  orders_->orders["1"] = Delivered("1", 10000);
  orders_->orders["2"] = Delivered("2", 10000);
  // The repeated "1" is dropped and the rest keep their places, so the unknown number between two
  // known ones also checks that plans are matched to the right orders.
  auto got = fulfilment_->Classify(ctx_, Nord(), {"1", "unknown", "1", "2"});
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_TRUE((*got)[0].covered);
  EXPECT_EQ((*got)[0].customer.FullName(), "Anna Muster");
  EXPECT_EQ((*got)[1].number, "unknown");
  EXPECT_EQ((*got)[1].code, "batch.order_not_found");
  EXPECT_EQ((*got)[2].number, "2");
  EXPECT_TRUE((*got)[2].covered);  // 3 + 5 packages cover both orders
  EXPECT_EQ(store_->commits, 0);

  // Refused although only one distinct order is named.
  auto many = fulfilment_->Classify(ctx_, Nord(), std::vector<std::string>(21, "1"));
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().Message(),
            "defektur: batch.classify_request_invalid (expected 20, got 21)");
  auto none = fulfilment_->Classify(ctx_, Nord(), {});
  ASSERT_FALSE(none);
  EXPECT_EQ(errs::As<Error>(none.error())->fault().got, 0);
  auto bad = fulfilment_->Classify(ctx_, Nord(), {"1", "a\nb"});
  ASSERT_FALSE(bad);
  // The number is quoted and escaped in the message, and the wrapped error keeps its code, as the
  // next check confirms.
  EXPECT_EQ(bad.error().Message(), "order \"a\\nb\": defektur: batch.order_number_invalid");
  EXPECT_TRUE(apperr::HasCode(bad.error(), "batch.order_number_invalid"));
}

TEST(NewFulfilmentTest, MissingParts) {
  auto store = std::make_shared<MemoryFulfilments>();
  auto orders = std::make_shared<Orders>();
  auto clock = std::make_shared<fixtures::TestClock>(kBookAt);
  // NewFulfilment takes ownership of the ledger, so each call needs a fresh one. It is built with
  // the valid clock even in the missing-clock case, since the Ledger constructor throws without
  // one.
  const auto ledger = [&] { return std::make_unique<Ledger>(clock, store, Verifiers{}); };
  EXPECT_EQ(NewFulfilment(nullptr, ledger(), orders, orders, {}, clock).error().Message(),
            "defektur: a fulfilment needs the batch runs");
  EXPECT_EQ(NewFulfilment(store, nullptr, orders, orders, {}, clock).error().Message(),
            "defektur: a fulfilment needs the ledger it commits through");
  EXPECT_EQ(NewFulfilment(store, ledger(), nullptr, orders, {}, clock).error().Message(),
            "defektur: coverage needs the local order-detail snapshot");
  EXPECT_EQ(NewFulfilment(store, ledger(), orders, nullptr, {}, clock).error().Message(),
            "defektur: a fulfilment needs the authoritative order source");
  EXPECT_EQ(NewFulfilment(store, ledger(), orders, orders, {}, nullptr).error().Message(),
            "defektur: a fulfilment needs an injected clock");
  // Empty verifiers are accepted.
  EXPECT_TRUE(NewFulfilment(store, ledger(), orders, orders, {}, clock));
}

TEST(SummariseTest, Counts) {
  const clock::Instant now = At("2025-04-01T10:00:00Z");
  const production::Day day{2025, 3, 7};
  Batch open = fixtures::OpenRun("O");
  Batch stock = Stocked("S", 3);
  Batch expired = Stocked("E", 2, 5000, -1);
  Batch broken = Stocked("X", 4);
  broken.notes = "changed after release";
  struct Case {
    const char* name;
    std::vector<Batch> runs;
    Summary want;
  };
  // In the mixed case three runs of 10 packages give 30 produced, and sales of 0, 7 and 8 give 15.
  // The 3 left in S count as stock and the 2 left in E as expired.
  const Case cases[] = {
      {"mixed",
       {open, stock, expired},
       Summary{.total = 3,
               .open = 1,
               .released = 2,
               .stock = 3,
               .expired = 2,
               .sold = 15,
               .day = day,
               .runs = 3,
               .quota = {100, 30, 70}}},
      {"broken release counts only in total and sold",
       {broken},
       Summary{.total = 1,
               .open = 0,
               .released = 0,
               .stock = 0,
               .expired = 0,
               .sold = 6,
               .day = day,
               .runs = 1,
               .quota = {100, 10, 90}}},
      {"empty", {}, Summary{.day = day, .quota = {100, 0, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Summarise(Nord(), c.runs, fixtures::TestVerifiers(), day, now), c.want);
  }
  // 60 and 30 packages on the day leave 10; 120 leave none.
  Batch sixty = open;
  sixty.package_count = 60;
  Batch thirty = open;
  thirty.package_count = 30;
  // The verifiers can stay empty because these runs are open, and Summarise verifies released runs
  // only.
  EXPECT_EQ(Summarise(Nord(), {sixty, thirty}, {}, day, now).quota, (Quota{100, 90, 10}));
  sixty.package_count = 120;
  EXPECT_EQ(Summarise(Nord(), {sixty}, {}, day, now).quota, (Quota{100, 120, 0}));
}

}  // namespace
}  // namespace kalvento::domain::batchproduction
