/*
 * Runs the print service against in-memory doubles and pins the refusal codes, the order of its
 * steps and what each answer leaves in the log. A service test builds a Rig, sets an answer or a
 * failure on one of its doubles, makes a service from it, and then reads what the doubles
 * recorded. The counters matter as much as the results: a count of zero shows that a step was
 * never reached, and equal begin and end counts show that nothing was left open. The planning and
 * wire tests need no rig, since they work on plain values.
 */
#include "internal/domain/printing/service.h"

#include <gtest/gtest.h>

#include "internal/domain/printing/printing_test_support.h"
#include "internal/domain/printing/wire.h"

namespace kalvento::domain::printing {
namespace service_test {

using namespace printtest;  // NOLINT: the doubles of this component's tests
using stations::Document;
using stations::PaperSize;
using stations::PrintConfig;

// PlanJob needs no service or ports, so the table feeds it a profile directly. Only the label has
// its own entry in the map; other kinds fall back to the default configuration.
TEST(PrintPlanTest, PlanningTable) {
  const PrintConfig def{.device_media = "a4-tray", .printer = "Office"};
  const std::map<Document, PrintConfig> docs{
      {Document::kLabel, {.device_media = "roll-62", .printer = "Label-1"}}};
  // One row is either a refusal, with code set, or a plan, with copies, printer and media compared
  // as they stand. An empty media therefore means that the plan must carry none.
  struct Case {
    const char* name = "";
    Request request{};
    std::string code{};  // empty: planned
    std::int64_t copies = 0;
    std::string printer{};
    std::string media{};
    // The exact refusal message, compared only when it is given.
    std::string text{};
  };
  // Copies 0 means one, 1 to 20 pass and 21 or -1 are refused rather than clamped, while a
  // shipping label asked for 5 times is planned once. Media belongs to the printer it was
  // configured for: a label sent to Label-2 loses roll-62, but naming Label-1, the printer already
  // configured, keeps it.
  const Case cases[] = {
      {.name = "copies 0 plan one",
       .request = {.doc = doctype::kProtocol, .copies = 0},
       .copies = 1,
       .printer = "Office",
       .media = "a4-tray"},
      {.name = "copies 20",
       .request = {.doc = doctype::kProtocol, .copies = 20},
       .copies = 20,
       .printer = "Office",
       .media = "a4-tray"},
      {.name = "copies 21",
       .request = {.doc = doctype::kProtocol, .copies = 21},
       .code = "validation.out_of_range",
       .text = "printing: copies outside 1..20"},
      {.name = "copies -1",
       .request = {.doc = doctype::kProtocol, .copies = -1},
       .code = "validation.out_of_range"},
      {.name = "shipping label is one copy",
       .request = {.doc = doctype::kShippingLabel, .copies = 5},
       .copies = 1,
       .printer = "Office",
       .media = "a4-tray"},
      {.name = "blank protocol",
       .request = {.doc = doctype::kProtocol, .blank = true},
       .copies = 1,
       .printer = "Office",
       .media = "a4-tray"},
      {.name = "blank label",
       .request = {.doc = doctype::kLabel, .blank = true},
       .code = "document.unsupported_type",
       .text = R"(printing: document "label" cannot be printed here)"},
      {.name = "unknown kind",
       .request = {.doc = doctype::Type(6)},
       .code = "document.unsupported_type"},
      {.name = "other printer drops the media",
       .request = {.doc = doctype::kLabel, .printer = "Label-2"},
       .copies = 1,
       .printer = "Label-2"},
      {.name = "own printer keeps the media",
       .request = {.doc = doctype::kLabel, .printer = "Label-1"},
       .copies = 1,
       .printer = "Label-1",
       .media = "roll-62"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = PlanJob(def, docs, c.request);
    if (!c.code.empty()) {
      ASSERT_FALSE(plan);
      EXPECT_EQ(CodeOf(plan.error()), c.code);
      // The refusal names the requested kind even when that kind is unknown, as with number 6.
      EXPECT_EQ(AsError(plan.error())->doc, c.request.doc);
      if (!c.text.empty()) {
        EXPECT_EQ(plan.error().Message(), c.text);
      }
      continue;
    }
    // A failed ASSERT returns from the whole test, so the rows after it do not run; the EXPECT
    // lines below let the table go on.
    ASSERT_TRUE(plan) << plan.error().Message();
    EXPECT_EQ(plan->copies, c.copies);
    EXPECT_EQ(plan->printer, c.printer);
    EXPECT_EQ(plan->device_media, c.media);
    EXPECT_EQ(plan->blank, c.request.blank);
  }
}

TEST(PrintPlanTest, DeliveryAndKindNumbering) {
  EXPECT_EQ(DecideDelivery(kPreview).value(), Delivery::kDocument);
  // A safe intent is no refusal by itself; it only matters once paper is asked for, as kSafePrint
  // does below.
  EXPECT_EQ(DecideDelivery(Intent{.safe = true}).value(), Delivery::kDocument);
  EXPECT_EQ(DecideDelivery(kPrint).value(), Delivery::kPrint);
  auto refused = DecideDelivery(kSafePrint);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "printing: paper may not be asked for by a safe request");

  EXPECT_EQ(StationDocumentOf(doctype::kOrderConfirmation), Document::kOrderConfirmation);
  EXPECT_EQ(StationDocumentOf(doctype::kShippingLabel), Document::kDhl);
  // A kind with no station document maps to number 0, and in the other direction an unmapped
  // document number gives kind 0, so neither conversion fails.
  EXPECT_EQ(static_cast<int>(StationDocumentOf(doctype::kQR)), 0);
  EXPECT_EQ(DocumentTypeOf(Document::kOrderConfirmation), doctype::kOrderConfirmation);
  EXPECT_EQ(DocumentTypeOf(Document::kLabel), doctype::kLabel);
  EXPECT_EQ(DocumentTypeOf(static_cast<Document>(6)), doctype::Type(0));
}

TEST(PrintServiceTest, NewNamesTheFirstMissingPart) {
  Rig rig;
  Dependencies deps = rig.Deps();
  // Two parts are cleared at once. The renderer is the earlier field, so getting its message shows
  // that the checks follow the field order.
  deps.renderer = nullptr;
  deps.clock = nullptr;
  auto made = New(deps);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Message(), "printing: the print service needs a renderer");
  // A fresh set restores the parts cleared above, so the next message can only come from the log.
  deps = rig.Deps();
  deps.log = nullptr;
  EXPECT_EQ(New(deps).error().Message(),
            "printing: the print service needs the print log; an unrecorded print cannot be "
            "reprinted");
  deps = rig.Deps();
  // These four are optional, and a service without them is still built; their absence shows later,
  // in the calls that need them.
  deps.device = nullptr;
  deps.locks = nullptr;
  deps.runs = nullptr;
  deps.orders = nullptr;
  EXPECT_TRUE(New(deps));
  // New accepts a missing device, but binding one explicitly does not accept null.
  EXPECT_EQ(rig.Make().WithDevice(nullptr, {}).error().Message(),
            "printing: a bound device is required");
}

TEST(PrintServiceTest, SafeRequestsNeverPrint) {
  Rig rig;
  const Service s = rig.Make();
  const ctx::Context c;
  auto refused = s.Do(c, Pharmacy(), kSafePrint, LabelOf("A1"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(CodeOf(refused.error()), "request.method_not_allowed");
  // The intent is judged before the station profile is read, so a refused request costs no lookup.
  EXPECT_EQ(rig.profiles->calls, 0);

  // Both of these documents come from the local preview renderer: a label whether blank or not, a
  // protocol only when it is blank.
  for (Request r : {LabelOf("A1"), Request{.order = "A1",
                                   .doc = doctype::kProtocol,
                                   .station = stations::MustStationID("s1"),
                                   .blank = true}}) {
    auto got = s.Do(c, Pharmacy(), kPreview, r);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->delivery, Delivery::kDocument);
    EXPECT_FALSE(got->document.bytes.empty());
  }
  EXPECT_EQ(rig.preview->requests.size(), 2u);
  EXPECT_TRUE(rig.renderer->requests.empty());
  // A filled protocol on a GET comes from the real renderer.
  auto filled = s.Do(
      c, Pharmacy(), kPreview,
      Request{.order = "A1", .doc = doctype::kProtocol, .station = stations::MustStationID("s1")});
  ASSERT_TRUE(filled);
  EXPECT_EQ(rig.renderer->requests.size(), 1u);
  // Returning a document opens no admission window, sends no job and writes no log record,
  // whichever renderer made it.
  EXPECT_TRUE(rig.device->jobs.empty());
  EXPECT_TRUE(rig.log->records.empty());
  EXPECT_EQ(rig.device->begun, 0);
}

TEST(PrintServiceTest, NoStationIsRefusedBeforeTheProfile) {
  Rig rig;
  Request r = LabelOf("A1");
  // An empty station ID must be caught before the profile lookup, which the zero call count below
  // confirms.
  r.station = {};
  auto got = rig.Make().Do({}, Pharmacy(), kPrint, r);
  ASSERT_FALSE(got);
  EXPECT_EQ(CodeOf(got.error()), "print.station_unknown");
  EXPECT_EQ(AsError(got.error())->doc, doctype::kLabel);
  EXPECT_EQ(rig.profiles->calls, 0);
}

// Follows one label through the whole print path: lease, admission, rendering, device job, log
// record, release.
TEST(PrintServiceTest, PrintedJobFollowsThePlanAndIsLogged) {
  Rig rig;
  Request r = LabelOf("A1");
  r.item_index = 2;
  r.charges = {{"0", "CH-7"}};
  auto got = rig.Make().Do({}, Pharmacy(), kPrint, r);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->printed);
  EXPECT_FALSE(got->pending);
  ASSERT_EQ(rig.device->jobs.size(), 1u);
  const DeviceJob& job = rig.device->jobs[0];
  EXPECT_EQ(job.printer, "Label-1");
  EXPECT_EQ(job.device_media, "roll-62");
  EXPECT_EQ(job.tenant, Pharmacy());
  EXPECT_EQ(job.paper, PaperSize::kLabel36x89);
  EXPECT_EQ(job.document, got->document);
  ASSERT_EQ(rig.log->records.size(), 1u);
  const LogEntry& e = rig.log->records[0].entry;
  EXPECT_TRUE(e.ok);
  EXPECT_EQ(e.station, "s1");
  EXPECT_EQ(e.item_index, 2);
  EXPECT_EQ(e.charges, r.charges);
  // The log holds no earlier label of A1, so the label is dated with the clock's current instant.
  EXPECT_EQ(e.label_produced_at, T0());
  // The lease is claimed once and released once, and the admission window is closed as often as it
  // was opened.
  EXPECT_EQ(rig.locks->claims.size(), 1u);
  EXPECT_EQ(rig.locks->claims[0].reason, "print");
  EXPECT_EQ(rig.locks->releases, 1);
  EXPECT_EQ(rig.device->begun, 1);
  EXPECT_EQ(rig.device->ended, 1);
}

TEST(PrintServiceTest, DeviceAnswers) {
  // An empty code means that Do succeeds and flags holds the expected outcome. logged is the
  // number of log records, and log_error and log_ok are compared only when there is one.
  struct Case {
    const char* name = "";
    printing::Dispatch answer{};
    errs::Error failure{};
    bool test_mode = false;
    std::string code{};
    int logged = 0;
    std::string log_error{};
    bool log_ok = false;
    Outcome flags{};
  };
  auto mismatch = std::make_shared<Error>();
  mismatch->code = "print.paper_mismatch";
  mismatch->paper_mismatch = PaperMismatch{.printer = "Label-1", .media = "roll-62"};
  mismatch->reason = "media-needed";
  // The refusal is wrapped, so its code is found only by looking through the error chain. The log
  // keeps the full wrapped text, while the caller gets the bare code.
  const errs::Error mismatch_err = errs::Errorf("printer: %w", errs::Error(mismatch));
  const errs::Error timeout = errs::Errorf("printclient: %w", kErrDeviceTimeout);
  // Only an attempt that may have produced paper, or failed trying, is logged: test mode stops
  // before the device, and a deduplicated job adds nothing new. A pending job succeeds for the
  // caller but is logged with ok false and an explaining text.
  const Case cases[] = {
      {.name = "test mode", .test_mode = true, .flags = {.simulated = true}},
      // A simulator takes the job like a printer; the answer and the log
      // say that no paper came of it.
      {.name = "simulator",
       .answer = {.printed = true, .simulated = true},
       .logged = 1,
       .log_ok = true,
       .flags = {.printed = true, .simulated = true}},
      {.name = "deduplicated", .answer = {.deduplicated = true}, .flags = {.deduplicated = true}},
      {.name = "pending",
       .answer = {.pending = true},
       .logged = 1,
       .log_error = "the printer accepted the job and has not produced it yet",
       .flags = {.pending = true}},
      {.name = "paper mismatch",
       .failure = mismatch_err,
       .code = "print.paper_mismatch",
       .logged = 1,
       .log_error = mismatch_err.Message()},
      {.name = "deadline",
       .failure = timeout,
       .code = "print.agent_unreachable",
       .logged = 1,
       .log_error = timeout.Message()},
      {.name = "plain failure",
       .failure = errs::New("boom"),
       .code = "print.failed",
       .logged = 1,
       .log_error = "boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each row keeps the counters and the lease of one case out of the next.
    Rig rig;
    rig.device->answer = c.answer;
    rig.device->failure = c.failure;
    rig.test_mode = c.test_mode;
    auto got = rig.Make().Do({}, Pharmacy(), kPrint, LabelOf("A1"));
    EXPECT_EQ(rig.log->recorded, c.logged);
    if (c.logged > 0) {
      EXPECT_EQ(rig.log->records[0].entry.error, c.log_error);
      EXPECT_EQ(rig.log->records[0].entry.ok, c.log_ok);
      EXPECT_EQ(rig.log->records[0].entry.simulated, c.flags.simulated);
    }
    // Test mode is the one row in which the device receives no job.
    EXPECT_EQ(rig.device->jobs.size(), c.test_mode ? 0u : 1u);
    EXPECT_EQ(rig.device->ended, rig.device->begun);
    // The lease is taken and given back in every row, test mode and device failures included.
    EXPECT_EQ(rig.locks->releases, 1);
    if (!c.code.empty()) {
      ASSERT_FALSE(got);
      auto refusal = AsError(got.error());
      ASSERT_TRUE(refusal);
      EXPECT_EQ(refusal->code.String(), c.code);
      EXPECT_EQ(refusal->doc, doctype::kLabel);
      // Only the code and the kind travel; the details stay in the log.
      EXPECT_FALSE(refusal->paper_mismatch);
      EXPECT_TRUE(refusal->reason.empty());
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->printed, c.flags.printed);
    EXPECT_EQ(got->pending, c.flags.pending);
    EXPECT_EQ(got->deduplicated, c.flags.deduplicated);
    EXPECT_EQ(got->simulated, c.flags.simulated);
  }
}

TEST(PrintServiceTest, SendOnlyDeviceAndMissingDevice) {
  Rig rig;
  auto plain = std::make_shared<SendDevice>();
  // Without companions the device can report no more than success or failure, and a plain success
  // counts as printed.
  auto printed = rig.Make().WithDevice(plain.get(), {})->Do({}, Pharmacy(), kPrint, LabelOf("A1"));
  ASSERT_TRUE(printed) << printed.error().Message();
  EXPECT_TRUE(printed->printed);
  EXPECT_FALSE(printed->pending);

  Dependencies deps = rig.Deps();
  deps.device = nullptr;
  auto none = New(deps)->Do({}, Pharmacy(), kPrint, LabelOf("A2"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "printing: this installation has no device seam");
  // Whatever way the refusal takes, no lease on A2 may stay behind, or the order would remain
  // locked.
  EXPECT_EQ(rig.locks->held.size(), 0u);
}

TEST(PrintServiceTest, AnUnrecordedPrintIsAFailure) {
  Rig rig;
  rig.log->record_failure = errs::New("log: disk full");
  auto got = rig.Make().Do({}, Pharmacy(), kPrint, LabelOf("A1"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(errs::Is(got.error(), rig.log->record_failure));
  // The job did reach the device, so this failure does not mean that no paper came out. The
  // service still reports the log's error, because a print without a record cannot be reprinted.
  EXPECT_EQ(rig.device->jobs.size(), 1u);
  EXPECT_EQ(rig.device->ended, 1);
}

TEST(PrintServiceTest, AdmissionEndsOnEveryWayOut) {
  Rig rig;
  rig.renderer->failure = errs::New("render: broken");
  auto got = rig.Make().Do({}, Pharmacy(), kPrint, LabelOf("A1"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(errs::Is(got.error(), rig.renderer->failure));
  EXPECT_EQ(rig.device->begun, 1);
  EXPECT_EQ(rig.device->ended, 1);
  // Rendering failed before any job reached the device, so there is no attempt to log.
  EXPECT_EQ(rig.log->recorded, 0);

  // The renderer is still set to fail, yet the admission error comes back and the render count
  // stays at 1: admission is asked for before rendering starts.
  rig.device->admission_failure = errs::New("relay: busy");
  got = rig.Make().Do({}, Pharmacy(), kPrint, LabelOf("A1"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(errs::Is(got.error(), rig.device->admission_failure));
  EXPECT_EQ(rig.renderer->requests.size(), 1u);
}

TEST(PrintServiceTest, LeasedOrderIsLockedAndCancelledRequestReleases) {
  Rig rig;
  // Another station already holds A1, so the claim fails and nothing is sent.
  rig.locks->held["A1"] = {.station = stations::MustStationID("s2"), .reason = "print"};
  auto got = rig.Make().Do({}, Pharmacy(), kPrint, LabelOf("A1"));
  ASSERT_FALSE(got);
  EXPECT_EQ(CodeOf(got.error()), "resource.locked");
  EXPECT_EQ(got.error().Message(), "printing: resource.locked");
  EXPECT_TRUE(rig.device->jobs.empty());

  auto [cancelled, cancel] = ctx::WithCancel(ctx::Background());
  rig.device->failure = errs::New("cancelled on the way");
  cancel();
  got = rig.Make().Do(cancelled, Pharmacy(), kPrint, LabelOf("B1"));
  ASSERT_FALSE(got);
  // The single release belongs to B1. The refused print of A1 released nothing, as it never owned
  // that lease.
  EXPECT_EQ(rig.locks->releases, 1);
  // The release must run under a context that ignores the cancellation; otherwise an aborted
  // request could leave its order locked.
  EXPECT_FALSE(rig.locks->released_while_cancelled);
  EXPECT_FALSE(rig.locks->held.contains("B1"));

  // Prints without an order take no lease.
  rig.device->failure = {};
  const auto claims = rig.locks->claims.size();
  ASSERT_TRUE(
      rig.Make().Do({}, Pharmacy(), kPrint,
                    Request{.doc = doctype::kBarcode, .station = stations::MustStationID("s1")}));
  EXPECT_EQ(rig.locks->claims.size(), claims);
}

TEST(PrintServiceTest, SendDeliversTheCallersDocument) {
  Rig rig;
  const printing::Document doc{.name = "pt", .format = "application/pdf", .bytes = "%PDF-x"};
  auto got = rig.Make().Send(
      {}, Pharmacy(), kPrint,
      Request{.doc = doctype::kProductTypeDocument, .station = stations::MustStationID("s1")}, doc);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(rig.device->jobs.at(0).document, doc);
  EXPECT_EQ(rig.device->jobs.at(0).printer, "Office");
  EXPECT_TRUE(rig.renderer->requests.empty());
  // Send skips the label date lookup, so the logged date stays zero.
  EXPECT_TRUE(clock::IsZero(rig.log->records.at(0).entry.label_produced_at));
}

// Builds a log record of a label. Without produced the label date stays zero, and the walk falls
// back to the instant of the record.
printing::Record LoggedLabel(std::string order, clock::Instant at, bool ok = true,
                             clock::Instant produced = {}) {
  return {.id = "",
          .at = at,
          .entry = {.order = std::move(order),
                    .doc = doctype::kLabel,
                    .label_produced_at = produced,
                    .ok = ok}};
}

TEST(PrintLabelDateTest, ReaderAnswerWinsWhenEarlier) {
  Rig rig;
  auto reader = std::make_shared<ReaderLog>();
  reader->answer = T0() - std::chrono::hours(48);
  Dependencies deps = rig.Deps();
  deps.log = reader.get();
  // Both pointers lead into the same object, as Dependencies requires of the reader.
  deps.label_dates = reader.get();
  const Service s = New(deps).value();
  Request r = LabelOf("A1");
  r.label_produced_at = T0() - std::chrono::hours(1);
  EXPECT_EQ(s.WithLabelDate({}, Pharmacy(), r)->label_produced_at, reader->answer);
  // The earlier date wins: the reader's 48 hours ago beats 1 hour ago, but a request already dated
  // 100 hours ago keeps its own.
  r.label_produced_at = T0() - std::chrono::hours(100);
  EXPECT_EQ(s.WithLabelDate({}, Pharmacy(), r)->label_produced_at, r.label_produced_at);
  EXPECT_TRUE(reader->queries.empty());
  // Other kinds pass unchanged, without asking.
  Request protocol{.order = "A1", .doc = doctype::kProtocol};
  EXPECT_EQ(s.WithLabelDate({}, Pharmacy(), protocol).value(), protocol);
  // Only the two label requests asked the reader; the protocol did not.
  EXPECT_EQ(reader->asked, 2);
}

TEST(PrintLabelDateTest, WalkSkipsFailedAndForeignLabels) {
  Rig rig;
  const clock::Instant first = T0() - std::chrono::hours(30);
  // Enough foreign labels to push the records of A1 past two full pages of 500.
  for (int i = 0; i < 1100; ++i) {
    rig.log->records.push_back(LoggedLabel("Z" + std::to_string(i), T0() - std::chrono::hours(90)));
  }
  // Neither of the two older records may win: the first failed, and the second belongs to A10,
  // which only starts like A1. Of the remaining two, the label dated 30 hours ago beats the one
  // printed 20 hours ago, although its own record is only 10 hours old.
  rig.log->records.push_back(LoggedLabel("A1", T0() - std::chrono::hours(50), false));
  rig.log->records.push_back(LoggedLabel("A10", T0() - std::chrono::hours(60)));
  rig.log->records.push_back(LoggedLabel("A1", T0() - std::chrono::hours(10), true, first));
  rig.log->records.push_back(LoggedLabel("A1", T0() - std::chrono::hours(20)));
  const Service s = rig.Make();
  auto dated = s.WithLabelDate({}, Pharmacy(), LabelOf("A1"));
  ASSERT_TRUE(dated) << dated.error().Message();
  EXPECT_EQ(dated->label_produced_at, first);
  // 1104 records at 500 a page take three queries, the last one starting after record 1000.
  ASSERT_EQ(rig.log->queries.size(), 3u);
  EXPECT_EQ(rig.log->queries[0].limit, 500);
  EXPECT_EQ(rig.log->queries[2].after, "1000");

  EXPECT_EQ(s.WithLabelDate({}, Pharmacy(), LabelOf("NEW"))->label_produced_at, T0());

  // A cursor that does not advance would keep the walk going forever, so it ends in an error
  // instead of a guessed date.
  rig.log->repeat_cursor = true;
  auto looping = s.WithLabelDate({}, Pharmacy(), LabelOf("A1"));
  ASSERT_FALSE(looping);
  EXPECT_EQ(CodeOf(looping.error()), "internal.unavailable");

  // A log that cannot be read fails the request; falling back to the current instant would give
  // the label a wrong first date.
  rig.log->list_failure = errs::New("log: down");
  EXPECT_TRUE(
      errs::Is(s.WithLabelDate({}, Pharmacy(), LabelOf("A1")).error(), rig.log->list_failure));
}

TEST(PrintOrderCheckTest, Codes) {
  Rig rig;
  // An unknown order is recognised through the wrapping and told apart from other failures of the
  // source, which count as an unreachable partner.
  rig.orders->answers.emplace("gone", errs::Fail(errs::Errorf("shop: %w", kErrUnknownOrder)));
  rig.orders->answers.emplace("down", errs::Fail(errs::New("shop: 503")));
  // The number differs from the one asked for by a trailing space alone, and that is enough for a
  // mismatch: the comparison does not trim.
  rig.orders->answers.emplace("other", printing::BatchOrder{.number = "other "});
  const Service s = rig.Make();
  EXPECT_EQ(s.CheckOrder({}, Pharmacy(), "fine"), "");
  EXPECT_EQ(s.CheckOrder({}, Pharmacy(), "gone"), "order.not_found");
  EXPECT_EQ(s.CheckOrder({}, Pharmacy(), "down"), "partner.unreachable");
  EXPECT_EQ(s.CheckOrder({}, Pharmacy(), "other"), "order.source_mismatch");
  Dependencies deps = rig.Deps();
  deps.orders = nullptr;
  EXPECT_EQ(New(deps)->CheckOrder({}, Pharmacy(), "fine"), "internal.unavailable");
}

TEST(PrintWireTest, RecordsCrossTheWireByFieldName) {
  Request r = LabelOf("A1");
  r.copies = 2;
  auto text = jsonx::Encode(r);
  ASSERT_TRUE(text);
  // The whole text is compared, so a renamed or reordered field fails here. An unset label date is
  // left out, while an unset item index is written as null.
  EXPECT_EQ(*text,
            R"({"ExistingLabelOnly":false,"ShippingService":0,"Order":"A1","Doc":1,"Station":"s1",)"
            R"("Printer":"","Copies":2,"ItemIndex":null,"Charges":{},"Blank":false})");
  r.label_produced_at = T0() + std::chrono::milliseconds(250);
  // Index 0 is a real item and must survive the round trip as distinct from null.
  r.item_index = 0;
  PreparedDocument p{.request = r,
                     .plan = {.doc = doctype::kLabel,
                              .copies = 1,
                              .paper = PaperSize::kLabel36x89,
                              .scale = stations::PrintScale::kFit},
                     .document = {.name = "n", .format = "application/pdf", .bytes = "\x01\xff"},
                     .simulated = true};
  text = jsonx::Encode(p);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("LabelProducedAt":"2026-03-02T09:00:00.25Z")"), std::string::npos);
  // Bytes travel as base64, so values that are not valid text, such as 0xff, come through: 01 ff
  // becomes Af8=.
  EXPECT_NE(text->find(R"("Bytes":"Af8=")"), std::string::npos);
  // Enumerations travel as their numbers, so renumbering one changes the wire format.
  EXPECT_NE(text->find(R"("Paper":6,"Scale":2,"Orientation":0)"), std::string::npos);
  PreparedDocument back;
  ASSERT_TRUE(jsonx::Decode(*text, back, jsonx::DecodeOptions::Strict()));
  EXPECT_EQ(back, p);

  printing::Record rec{.id = "r1", .at = T0(), .entry = {.order = "A1", .ok = true}};
  text = jsonx::Encode(rec);
  ASSERT_TRUE(text);
  // The fields of the entry sit beside ID and At, not in a nested object; 52 is the length of the
  // expected prefix.
  EXPECT_EQ(text->substr(0, 52), R"({"ID":"r1","At":"2026-03-02T09:00:00Z","Order":"A1",)");
  PreparedDocument bad;
  // Decoding validates the station ID, so a malformed one is refused here and does not reach a
  // request.
  EXPECT_FALSE(jsonx::Decode(R"({"Request":{"Station":"Not Valid"}})", bad));
}

}  // namespace service_test
}  // namespace kalvento::domain::printing
