#include "internal/domain/printing/batch.h"

#include <gtest/gtest.h>

#include <thread>

#include "internal/domain/printing/printing_test_support.h"

namespace kalvento::domain::printing {
namespace batch_test {

using namespace printtest;  // NOLINT: the doubles of this component's tests

BatchRequest RequestOf(std::vector<std::string> orders, std::vector<BatchDocument> docs) {
  return BatchRequest{.orders = std::move(orders),
                      .documents = std::move(docs),
                      .station = stations::MustStationID("s1"),
                      .run_id = "run-1"};
}

const std::vector<BatchDocument> kLabelAndProtocol{{doctype::kLabel, 0}, {doctype::kProtocol, 2}};

std::vector<std::string> Numbered(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("O" + std::to_string(i));
  return out;
}

TEST(PrintBatchPlanTest, OrdersAndDocuments) {
  struct Case {
    const char* name;
    BatchRequest request;
    std::string code;
    doctype::Type doc{};
    std::int64_t max = 0;
  };
  std::vector<std::string> twenty = Numbered(20);
  twenty.push_back("O3");
  std::vector<BatchDocument> six;
  for (int i = 0; i < 6; ++i) six.push_back({doctype::kLabel, 0});
  const Case cases[] = {
      {"twenty with repeats", RequestOf(twenty, kLabelAndProtocol), "", {}, 0},
      {"twenty-one", RequestOf(Numbered(21), kLabelAndProtocol), "batch.run_too_large", {}, 20},
      {"empty number", RequestOf({"A", ""}, kLabelAndProtocol), "validation.required", {}, 0},
      {"no orders", RequestOf({}, kLabelAndProtocol), "validation.required", {}, 0},
      {"no documents", RequestOf({"A"}, {}), "document.unsupported_type", {}, 5},
      {"six documents", RequestOf({"A"}, six), "document.unsupported_type", {}, 5},
      {"repeated kind", RequestOf({"A"}, {{doctype::kInvoice, 0}, {doctype::kInvoice, 0}}),
       "document.unsupported_type", doctype::kInvoice, 0},
      {"barcode", RequestOf({"A"}, {{doctype::kBarcode, 0}}), "document.unsupported_type",
       doctype::kBarcode, 0},
      {"product-type document", RequestOf({"A"}, {{doctype::kProductTypeDocument, 0}}),
       "document.unsupported_type", doctype::kProductTypeDocument, 0},
      {"21 copies", RequestOf({"A"}, {{doctype::kProtocol, 21}}), "validation.out_of_range",
       doctype::kProtocol, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto planned = PlanBatch({}, {}, c.request);
    if (c.code.empty()) {
      ASSERT_TRUE(planned) << planned.error().Message();
      EXPECT_EQ(planned->size(), 20u);
      continue;
    }
    ASSERT_FALSE(planned);
    auto refusal = AsError(planned.error());
    ASSERT_TRUE(refusal) << planned.error().Message();
    EXPECT_EQ(refusal->code.String(), c.code);
    EXPECT_EQ(refusal->doc, c.doc);
    EXPECT_EQ(refusal->max, c.max);
  }
  auto planned = PlanBatch(
      {}, {}, RequestOf({"A", "B", "A"}, {{doctype::kShippingLabel, 4}, {doctype::kProtocol, 3}}));
  ASSERT_TRUE(planned);
  ASSERT_EQ(planned->size(), 2u);
  EXPECT_EQ((*planned)[0].order, "A");
  EXPECT_EQ((*planned)[1].order, "B");
  EXPECT_EQ((*planned)[1].jobs[0].copies, 1);
  EXPECT_EQ((*planned)[1].jobs[1].copies, 3);
  EXPECT_EQ((*planned)[1].jobs[1].order, "B");
}

TEST(PrintBatchPlanTest, Summary) {
  const auto doc = [](bool ok, std::string code = "") {
    return DocumentOutcome{.ok = ok, .code = std::move(code)};
  };
  const std::vector<OrderOutcome> orders{
      {"completed", "", {doc(true), doc(true)}},
      {"partial", "", {doc(true), doc(false, "print.failed")}},
      {"pending", "", {doc(false, "print.pending")}},
      {"ok and pending", "", {doc(true), doc(false, "print.pending")}},
      {"none ok", "", {doc(false, "print.failed")}},
      {"refused", "resource.locked", {}},
      {"pending with failure", "", {doc(false, "print.pending"), doc(false, "print.failed")}},
  };
  EXPECT_EQ(SummariseBatch(orders),
            (BatchSummary{.total = 7, .completed = 1, .partial = 1, .failed = 3, .pending = 2}));
}

TEST(PrintBatchTest, RunRefusals) {
  Rig rig;
  const Service s = rig.Make();
  for (const Intent& intent : {kSafePrint, kPreview}) {
    auto run = s.Batch({}, Pharmacy(), intent, RequestOf({"A"}, kLabelAndProtocol));
    ASSERT_FALSE(run);
    EXPECT_EQ(CodeOf(run.error()), "request.method_not_allowed");
  }
  BatchRequest no_station = RequestOf({"A"}, kLabelAndProtocol);
  no_station.station = {};
  EXPECT_EQ(CodeOf(s.Batch({}, Pharmacy(), kPrint, no_station).error()), "print.station_unknown");
  auto copies = s.Batch({}, Pharmacy(), kPrint, RequestOf({"A"}, {{doctype::kProtocol, 21}}));
  EXPECT_EQ(CodeOf(copies.error()), "validation.out_of_range");
  EXPECT_TRUE(rig.device->jobs.empty());
  EXPECT_TRUE(rig.locks->claims.empty());
}

TEST(PrintBatchTest, LockedOrderFailsAndTheNextPrints) {
  Rig rig;
  rig.locks->held["A"] = {.station = stations::MustStationID("s2"), .reason = "print"};
  rig.orders->answers.emplace("C", errs::Fail(errs::Errorf("shop: %w", kErrUnknownOrder)));
  rig.orders->answers.emplace("D", errs::Fail(errs::New("shop: 503")));
  rig.orders->answers.emplace("E", BatchOrder{.number = "e"});
  rig.device->answer = {.pending = true};
  auto run = rig.Make().Batch({}, Pharmacy(), kPrint,
                              RequestOf({"A", "B", "C", "D", "E"}, kLabelAndProtocol));
  ASSERT_TRUE(run) << run.error().Message();
  ASSERT_EQ(run->orders.size(), 5u);
  EXPECT_EQ(run->orders[0].code, "resource.locked");
  EXPECT_TRUE(run->orders[0].documents.empty());
  EXPECT_EQ(run->orders[1].code, "");
  ASSERT_EQ(run->orders[1].documents.size(), 2u);
  EXPECT_EQ(run->orders[1].documents[0].code, "print.pending");
  EXPECT_EQ(run->orders[1].documents[1].copies, 2);
  EXPECT_EQ(run->orders[2].code, "order.not_found");
  EXPECT_EQ(run->orders[3].code, "partner.unreachable");
  EXPECT_EQ(run->orders[4].code, "order.source_mismatch");
  EXPECT_EQ(run->summary, (BatchSummary{.total = 5, .failed = 4, .pending = 1}));
  // B's lease: claimed for the batch, renewed before each document, released.
  EXPECT_EQ(rig.locks->claims.back().reason, "batch-print");
  EXPECT_EQ(rig.locks->renewals, 2);
  EXPECT_FALSE(rig.locks->held.contains("B"));
  EXPECT_EQ(rig.log->recorded, 2);
  EXPECT_FALSE(run->simulated);
}

TEST(PrintBatchTest, DocumentOutcomes) {
  Rig rig;
  auto mismatch = std::make_shared<Error>();
  mismatch->code = "print.paper_mismatch";
  mismatch->paper_mismatch = PaperMismatch{.printer = "Label-1", .media = "roll-62"};
  rig.device->failure = errs::Errorf("printer: %w", errs::Error(mismatch));
  auto run = rig.Make().Batch({}, Pharmacy(), kPrint, RequestOf({"A"}, kLabelAndProtocol));
  ASSERT_TRUE(run) << run.error().Message();
  const DocumentOutcome& d = run->orders[0].documents[0];
  EXPECT_EQ(d.code, "print.paper_mismatch");
  ASSERT_TRUE(d.fault);
  EXPECT_EQ(d.fault->paper_mismatch->media, "roll-62");
  EXPECT_FALSE(d.ok);

  // The renderer's refusal and a lapsed lease.
  rig.device->failure = {};
  rig.renderer->failure = errs::New("render: no source");
  rig.locks->renew_limit = 1;
  rig.locks->renewals = 0;
  run = rig.Make().Batch({}, Pharmacy(), kPrint, RequestOf({"A"}, kLabelAndProtocol));
  ASSERT_TRUE(run);
  ASSERT_EQ(run->orders[0].documents.size(), 2u);
  EXPECT_EQ(run->orders[0].documents[0].code, "document.unsupported_type");
  EXPECT_TRUE(errs::Is(run->orders[0].documents[0].failure, rig.renderer->failure));
  EXPECT_EQ(run->orders[0].documents[1].code, "resource.locked");

  rig.renderer->failure = {};
  rig.locks->renew_limit = 1 << 30;
  rig.log->record_failure = errs::New("log: full");
  run = rig.Make().Batch({}, Pharmacy(), kPrint, RequestOf({"A"}, kLabelAndProtocol));
  EXPECT_EQ(run->orders[0].documents[0].code, "print.failed");
  EXPECT_EQ(rig.device->ended, rig.device->begun);
}

// A run in test mode asks no device and logs nothing; a run on a simulator
// prints and logs every document. Both say that no paper came of them.
TEST(PrintBatchTest, SimulatedRunsAreOkWithoutPaper) {
  struct Case {
    const char* name;
    bool test_mode;
    Dispatch answer;
    bool printed;
    std::size_t jobs;
  };
  for (const Case& c : {Case{"test mode", true, {}, false, 0},
                        Case{"simulator", false, {.printed = true, .simulated = true}, true, 4}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.test_mode = c.test_mode;
    rig.device->answer = c.answer;
    auto run = rig.Make().Batch({}, Pharmacy(), kPrint, RequestOf({"A", "B"}, kLabelAndProtocol));
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->simulated);
    for (const OrderOutcome& o : run->orders) {
      for (const DocumentOutcome& d : o.documents) {
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.printed, c.printed);
      }
    }
    EXPECT_EQ(run->summary.completed, 2);
    EXPECT_EQ(rig.device->jobs.size(), c.jobs);
    EXPECT_EQ(rig.device->begun, static_cast<int>(c.jobs));
    ASSERT_EQ(rig.log->recorded, static_cast<int>(c.jobs));
    for (const Record& r : rig.log->records) EXPECT_TRUE(r.entry.ok && r.entry.simulated);
  }
}

TEST(PrintRunBoardTest, TracksWithinLimits) {
  RunBoard board;
  const tenant::ID t = Pharmacy();
  const auto end65 = board.Begin(t, std::string(65, 'r'), 3);
  EXPECT_FALSE(board.Progress(t, std::string(65, 'r')).second);
  const auto end_empty = board.Begin(t, "", 3);
  EXPECT_FALSE(board.Progress(t, "").second);
  EXPECT_FALSE(board.Begin(tenant::ID(), "r", 1) == nullptr);
  EXPECT_FALSE(board.Progress(tenant::ID(), "r").second);
  std::vector<std::function<void()>> ends;
  for (int i = 0; i < 128; ++i) ends.push_back(board.Begin(t, "run" + std::to_string(i), 1));
  board.Begin(t, "run-129", 1);
  EXPECT_FALSE(board.Progress(t, "run-129").second);
  board.Advance(t, "run5", 1, "B");
  EXPECT_EQ(board.Progress(t, "run5"),
            std::make_pair(RunProgress{.total = 1, .done = 1, .current = "B"}, true));
  ends[5]();
  EXPECT_FALSE(board.Progress(t, "run5").second);
  end65();
  end_empty();
}

TEST(PrintRunBoardTest, ProgressDuringARunAndGoneAfter) {
  Rig rig;
  std::vector<RunProgress> seen;
  std::optional<Service> s;
  // The profile is read before tracking; each order's check sees the board.
  class SeeingOrders final : public Orders {
   public:
    SeeingOrders(std::vector<RunProgress>& seen, std::optional<Service>& s) : seen_(seen), s_(s) {}
    errs::Result<printing::BatchOrder> BatchOrder(const ctx::Context&, const tenant::ID& t,
                                                  std::string_view number) override {
      auto [p, tracked] = s_->BatchProgress(t, "run-1");
      EXPECT_TRUE(tracked);
      seen_.push_back(p);
      return printing::BatchOrder{.number = std::string(number)};
    }

   private:
    std::vector<RunProgress>& seen_;
    std::optional<Service>& s_;
  };
  Dependencies deps = rig.Deps();
  SeeingOrders orders(seen, s);
  deps.orders = &orders;
  s = New(deps).value();
  auto run = s->Batch({}, Pharmacy(), kPrint, RequestOf({"A", "B", "C"}, kLabelAndProtocol));
  ASSERT_TRUE(run);
  const std::vector<RunProgress> want{{3, 0, "A"}, {3, 1, "B"}, {3, 2, "C"}};
  EXPECT_EQ(seen, want);
  EXPECT_FALSE(s->BatchProgress(Pharmacy(), "run-1").second);
}

printing::Record Logged(std::string id, doctype::Type doc, std::string station,
                        clock::Instant produced = {}) {
  return {.id = std::move(id),
          .at = T0() - std::chrono::hours(5),
          .entry = {.order = "A1",
                    .doc = doc,
                    .printer = "Label-9",
                    .station = std::move(station),
                    .copies = 2,
                    .item_index = 1,
                    .charges = {{"1", "CH"}},
                    .label_produced_at = produced,
                    .ok = true}};
}

TEST(PrintReprintTest, Reprints) {
  Rig rig;
  const clock::Instant first = T0() - std::chrono::hours(72);
  rig.log->records = {Logged("p1", doctype::kProtocol, "s1"), Logged("l1", doctype::kLabel, "s1"),
                      Logged("l2", doctype::kLabel, "s1", first),
                      Logged("l3", doctype::kLabel, "Not A Station")};
  const Service s = rig.Make();
  EXPECT_EQ(CodeOf(s.Reprint({}, Pharmacy(), "p1", kPrint).error()), "document.unsupported_type");
  EXPECT_EQ(CodeOf(s.Reprint({}, Pharmacy(), "l3", kPrint).error()), "print.station_unknown");
  EXPECT_EQ(CodeOf(s.Reprint({}, Pharmacy(), "l1", kSafePrint).error()),
            "request.method_not_allowed");
  EXPECT_EQ(CodeOf(s.ReprintAt({}, Pharmacy(), "l1", {}, kPrint).error()), "print.station_unknown");

  auto got = s.Reprint({}, Pharmacy(), "l2", kPrint);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(rig.device->jobs.back().printer, "Label-9");
  EXPECT_EQ(rig.device->jobs.back().copies, 2);
  EXPECT_EQ(rig.renderer->requests.back().label_produced_at, first);
  EXPECT_EQ(rig.renderer->requests.back().item_index, 1);

  // The order's first label is earlier than this entry's print: it wins.
  ASSERT_TRUE(s.Reprint({}, Pharmacy(), "l1", kPrint));
  EXPECT_EQ(rig.renderer->requests.back().label_produced_at, first);

  Intent other = kPrint;
  other.reprint_printer = "Label-7";
  ASSERT_TRUE(s.Reprint({}, Pharmacy(), "l1", other));
  EXPECT_EQ(rig.device->jobs.back().printer, "Label-7");

  // Another station's profile decides the printer.
  ASSERT_TRUE(s.ReprintAt({}, Pharmacy(), "l1", stations::MustStationID("s2"), kPrint));
  EXPECT_EQ(rig.device->jobs.back().printer, "Label-1");
  EXPECT_EQ(rig.log->records.back().entry.station, "s2");

  EXPECT_TRUE(Reprintable(doctype::kQR));
  EXPECT_TRUE(Reprintable(doctype::kBarcode));
  EXPECT_FALSE(Reprintable(doctype::kInvoice));
}

TEST(PrintReprintTest, HistoryIsTheLogsList) {
  Rig rig;
  rig.log->records = {Logged("l1", doctype::kLabel, "s1")};
  auto page = rig.Make().History({}, Pharmacy(), {.limit = 10, .after = "", .only_failed = true});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->records.size(), 1u);
  EXPECT_TRUE(rig.log->queries.at(0).only_failed);
}

}  // namespace batch_test
}  // namespace kalvento::domain::printing
