/*
 * Drives a PrinterBench through its two injected functions, the opener and the lister, and checks
 * what reaches the driver and what comes back to the caller. Scripted drivers record the jobs and
 * give preset answers, a held driver blocks until a gate opens, and the simulator stands for a
 * printer that can be switched off. The fixture shares one scripted driver between its benches, so
 * a case sets the driver's answers before it calls the bench and reads the recorded jobs
 * afterwards. The concurrent cases order their threads with promises, a latch and short waits, and
 * count calls with atomics because openers and drivers run on several threads.
 */
#include "internal/integrations/printing/bench.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <thread>

#include "devices/printer/ipp_codec.h"
#include "devices/printer/queue.h"
#include "devices/printer/simulator.h"
#include "internal/domain/printing/error.h"

namespace kalvento::integrations::printing {
namespace printbenchtest {

namespace printer = devices::printer;
namespace printclient = integrations::printclient;
namespace stations = domain::stations;
using domain::printing::DeviceJob;

// A driver whose answers the test sets; it keeps the jobs it was given.
class ScriptedDriver final : public printer::Printer {
 public:
  errs::Result<void> Close() override { return {}; }
  devices::Descriptor Descriptor() const override { return {}; }
  errs::Result<printer::JobStatus> Job(const ctx::Context&, const std::string& id) override {
    // Without a set answer the job counts as completed under the id that was asked for.
    if (job_answer) return job_answer(id);
    return printer::JobStatus{.id = id, .state = printer::JobState::kCompleted};
  }
  errs::Result<void> Probe(const ctx::Context&) override { return {}; }
  errs::Result<printer::Status> Status(const ctx::Context& c) override {
    const int now = ++probing;
    int seen = most_probing.load();
    while (now > seen && !most_probing.compare_exchange_weak(seen, now)) {
    }
    // A slow driver holds its probing thread until the context it was given ends, so the length of
    // the wait is decided by the caller.
    if (slow) c.Wait();
    --probing;
    return status;
  }
  errs::Result<printer::JobStatus> Submit(const ctx::Context&, const printer::Job& job) override {
    // Recorded before the answer is chosen, so a refused submission leaves its job here too. An
    // empty list therefore proves that the bench stopped before it reached the driver.
    jobs.push_back(job);
    // A set answer is used for every later submission until a case replaces it; it is not
    // consumed.
    if (submit_answer) return *submit_answer;
    return printer::JobStatus{.id = "42", .state = printer::JobState::kPending};
  }

  // The reason "none" names no fault, so by default a failed submission gets no advice from the
  // printer's state.
  printer::Status status{.state = printer::PrinterState::kIdle, .reasons = {"none"}};
  std::optional<errs::Result<printer::JobStatus>> submit_answer;
  std::function<errs::Result<printer::JobStatus>(const std::string&)> job_answer;
  std::vector<printer::Job> jobs;
  bool slow = false;
  std::atomic<int> probing{0};
  std::atomic<int> most_probing{0};
};

// Empty when the error carries no printing fault, which lets a table row say "no advice expected"
// with an empty code.
std::string CodeOf(const errs::Error& err) {
  const auto fault = domain::printing::AsError(err);
  return fault ? std::string(fault->code.String()) : "";
}

// The printer name has spaces around it on purpose: the opener must see "Label", while the faults
// must report " Label " as the job had it.
DeviceJob JobFor(stations::PaperSize paper, stations::PrintScale scale, std::string media = "") {
  return DeviceJob{.device_media = std::move(media),
                   .tenant = tenant::MustParse("nord"),
                   .printer = " Label ",
                   .copies = 1,
                   .document = {.name = "etikett", .format = "application/pdf", .bytes = "%PDF"},
                   .paper = paper,
                   .scale = scale};
}

class PrintBenchTest : public ::testing::Test {
 protected:
  // The opener captures the fixture, so the bench must not outlive it. The bench is built directly
  // in the caller's variable, without a copy or move. The null lister means that it has no
  // inventory to give.
  PrinterBench Bench() {
    return PrinterBench(
        [this](const ctx::Context&,
               const std::string& name) -> errs::Result<std::shared_ptr<printer::Printer>> {
          // Stores the name as the bench passes it on, one entry for each open, so both the
          // trimming and the number of opens can be read from this list.
          opened.push_back(name);
          return driver;
        },
        nullptr);
  }

  std::shared_ptr<ScriptedDriver> driver = std::make_shared<ScriptedDriver>();
  std::vector<std::string> opened;
};

// The first open waits until the second request asked for the same name;
// then it succeeds or fails.
struct RacedOpen {
  // Calls of the opener, failed ones included, once both requests have their answer.
  int opens = 0;
  bool both_got_a_printer = false;
  // Stays false when either request failed; then there are no two printers to compare.
  bool same_printer = false;
};
// Makes two requests for one name overlap. The opener blocks its first call until released, the
// second request starts meanwhile, and the number of opener calls then tells whether the waiter
// shared the result or had to open for itself.
RacedOpen RaceTwoOpens(const std::shared_ptr<ScriptedDriver>& driver, bool first_fails) {
  std::atomic<int> opens{0};
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  PrinterBench bench(
      [&](const ctx::Context&,
          const std::string& name) -> errs::Result<std::shared_ptr<printer::Printer>> {
        EXPECT_EQ(name, "Label");
        const int n = ++opens;
        // Only the first call is held back. A second call, made after the first one failed,
        // succeeds at once.
        if (n == 1) {
          released.wait();
          if (first_fails) return errs::Fail(errs::New("printer: offline"));
        }
        return std::static_pointer_cast<printer::Printer>(driver);
      },
      nullptr);
  // The async policy is required: a deferred task would start only at get(), and the loop below,
  // which waits for the opener to be entered, would never end.
  auto first =
      std::async(std::launch::async, [&] { return bench.PrinterFor(ctx::Background(), "Label"); });
  while (opens.load() == 0) std::this_thread::yield();
  // The name differs only in its surrounding blanks. Were it not trimmed to "Label" before the
  // lookup, it would count as another printer, open on its own and break the count of one.
  auto second = std::async(std::launch::async,
                           [&] { return bench.PrinterFor(ctx::Background(), " Label\t"); });
  // The second request finds the name being opened and waits on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Must come before the get() calls, because the first request is still inside the opener and the
  // second depends on it.
  go.set_value();
  const auto a = first.get();
  const auto b = second.get();
  RacedOpen out{.opens = opens.load()};
  out.both_got_a_printer = a.has_value() && b.has_value();
  // Compares the pointers, not the printers' contents; the check in front keeps a failed result
  // from being dereferenced.
  out.same_printer = out.both_got_a_printer && *a == *b;
  // The failure goes only to the request that made the open. The waiter does not inherit it but
  // takes its own turn, which succeeds.
  if (first_fails) {
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
  }
  // Now cached: a third request opens nothing.
  EXPECT_TRUE(bench.PrinterFor(ctx::Background(), "Label"));
  // The count is the same as before the third request, so the answer came from the cache, also
  // when the first open had failed.
  EXPECT_EQ(opens.load(), out.opens);
  return out;
}

TEST_F(PrintBenchTest, OpensOncePerNameAndRetriesAFailedOpenForTheWaiter) {
  const RacedOpen ok = RaceTwoOpens(driver, false);
  EXPECT_EQ(ok.opens, 1);
  EXPECT_TRUE(ok.same_printer);

  const RacedOpen failed = RaceTwoOpens(driver, true);
  // One failed open by the first request and one by the waiter.
  EXPECT_EQ(failed.opens, 2);

  // A waiter leaves when its own context ends. The second request is made
  // only once the first is inside the open, so it is the waiter for sure.
  std::promise<void> go;
  // Can be fulfilled only once, so a second run of this opener would throw. The waiter must
  // therefore leave without opening the printer.
  std::promise<void> entered;
  PrinterBench stuck(
      [f = go.get_future().share(), &entered, this](const ctx::Context&, const std::string&)
          -> errs::Result<std::shared_ptr<printer::Printer>> {
        entered.set_value();
        f.wait();
        return std::static_pointer_cast<printer::Printer>(driver);
      },
      nullptr);
  auto opener =
      std::async(std::launch::async, [&] { return stuck.PrinterFor(ctx::Background(), "X"); });
  entered.get_future().wait();
  // Only the waiter has a deadline. The opener runs under the background context and goes on
  // undisturbed after the waiter has left.
  auto [c, cancel] = ctx::WithTimeout(ctx::Background(), std::chrono::milliseconds(50));
  EXPECT_EQ(stuck.PrinterFor(c, "X").error(), ctx::kDeadlineExceeded);
  cancel();
  // Without the release the opener would wait forever, and so would the get() below.
  go.set_value();
  EXPECT_TRUE(opener.get());
}

TEST_F(PrintBenchTest, PaperScaleAndOrientationBecomeTheDriverJob) {
  PrinterBench bench = Bench();
  struct Case {
    std::string name;
    DeviceJob job;
    // The media keyword the driver must receive; empty means that the job names no media.
    std::string media;
    // Expected only for the two DHL sizes, with the scale "fit" or the printer's default. No
    // scaling, the other papers and a device media leave it off, even where the station asked for
    // "fit".
    bool fit;
  } cases[] = {
      {"label59x102", JobFor(stations::PaperSize::kLabel59x102, stations::PrintScale::kFit),
       "custom_58.76x101.6mm_58.76x101.6mm", false},
      {"no paper", JobFor(stations::PaperSize::kNone, stations::PrintScale::kFit), "", false},
      {"dhl fit", JobFor(stations::PaperSize::kDhl100x150, stations::PrintScale::kFit),
       "oe_shipping-label_100x150mm", true},
      {"dhl default",
       JobFor(stations::PaperSize::kDhl104x210, stations::PrintScale::kPrinterDefault),
       "oe_shipping-label_104x210mm", true},
      {"dhl noscale", JobFor(stations::PaperSize::kDhl100x150, stations::PrintScale::kNoScale),
       "oe_shipping-label_100x150mm", false},
      {"a4 fit", JobFor(stations::PaperSize::kA4, stations::PrintScale::kFit), "iso_a4_210x297mm",
       false},
      {"device media",
       JobFor(stations::PaperSize::kDhl100x150, stations::PrintScale::kFit, "roll-100x150"),
       "roll-100x150", false},
  };
  // Offers the media of the last case with both measures, since a device media without a size is
  // refused. The other cases name no device media and take their keyword from the paper size.
  driver->status.capabilities.media = {{.name = "roll-100x150", .width_mm = 100, .height_mm = 150}};
  // All cases go through one bench, so the check at the end covers eight submissions, these seven
  // and the turned one, with a single open.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ticket = bench.Submit(ctx::Background(), c.job);
    ASSERT_TRUE(ticket) << ticket.error().Message();
    // The scripted driver's default job id, handed through as the ticket.
    EXPECT_EQ(ticket->id, "42");
    ASSERT_FALSE(driver->jobs.empty());
    EXPECT_EQ(driver->jobs.back().media, c.media);
    EXPECT_EQ(driver->jobs.back().fit.enabled, c.fit);
  }
  DeviceJob turned = JobFor(stations::PaperSize::kA6, stations::PrintScale::kShrink);
  turned.orientation = stations::PrintOrientation::kLandscape;
  ASSERT_TRUE(bench.Submit(ctx::Background(), turned));
  EXPECT_EQ(driver->jobs.back().orientation, printer::Orientation::kLandscape);
  // Shrinking is passed on as the driver's automatic fit.
  EXPECT_EQ(driver->jobs.back().scaling, printer::Scaling::kAutoFit);
  EXPECT_EQ(driver->jobs.back().name, "etikett");
  EXPECT_EQ(driver->jobs.back().format, "application/pdf");
  // The printer was opened once, under the trimmed name.
  EXPECT_EQ(opened, std::vector<std::string>{"Label"});
}

TEST_F(PrintBenchTest, DeviceMediaMustBeOfferedWithASize) {
  PrinterBench bench = Bench();
  // Each name asked for below fails in its own way: "roll-62" is offered without a size, "roll-58"
  // matches "Roll-58" only when case is ignored, and "roll-99" is not offered at all.
  driver->status.capabilities.media = {{.name = "roll-62", .width_mm = 0, .height_mm = 0},
                                       {.name = "Roll-58", .width_mm = 58, .height_mm = 100}};
  for (const std::string media : {"roll-62", "roll-58", "roll-99"}) {
    SCOPED_TRACE(media);
    const auto r = bench.Submit(ctx::Background(), JobFor(stations::PaperSize::kNone, {}, media));
    ASSERT_FALSE(r);
    EXPECT_EQ(CodeOf(r.error()), "print.paper_unavailable");
    EXPECT_TRUE(errs::Is(r.error(), printer::kErrNotSupported));
    // Another attempt would meet the same media list, so the error must not carry the mark that
    // makes the client submit again.
    EXPECT_FALSE(errs::Is(r.error(), printclient::kErrNotDelivered));
    const auto fault = domain::printing::AsError(r.error());
    ASSERT_TRUE(fault && fault->media_selection);
    // The fault keeps the printer name with its blanks and the media exactly as requested.
    EXPECT_EQ(*fault->media_selection,
              (domain::printing::MediaSelection{.printer = " Label ", .media = media}));
  }
  // The media is checked before the job is handed over, so none of the three requests reached the
  // driver.
  EXPECT_TRUE(driver->jobs.empty());
}

TEST_F(PrintBenchTest, FailuresCarryTheOperatorAdvice) {
  PrinterBench bench = Bench();
  const DeviceJob job = JobFor(stations::PaperSize::kLabel36x89, {});

  struct Mismatch {
    // The size the printer reported. 0 by 0 means that it gave none, so the paper is unconfirmed;
    // 62 by 29 against the expected 89 by 36 is a real mismatch.
    double width, height;
    std::string code;
  } mismatches[] = {{0, 0, "print.paper_unconfirmed"}, {62, 29, "print.paper_mismatch"}};
  for (const Mismatch& m : mismatches) {
    SCOPED_TRACE(m.code);
    driver->submit_answer =
        errs::Fail(printer::NewPaperMismatch("oe_label_89x36mm", 89, 36, m.width, m.height));
    const auto r = bench.Submit(ctx::Background(), job);
    ASSERT_FALSE(r);
    EXPECT_EQ(CodeOf(r.error()), m.code);
    // The advice is added to the driver's error and does not replace it, so callers can still test
    // for the rejection.
    EXPECT_TRUE(errs::Is(r.error(), printer::kErrJobRejected));
    const auto fault = domain::printing::AsError(r.error());
    ASSERT_TRUE(fault && fault->paper_mismatch);
    EXPECT_EQ(*fault->paper_mismatch,
              (domain::printing::PaperMismatch{.printer = " Label ",
                                               .media = "oe_label_89x36mm",
                                               .expected_width_mm = 89,
                                               .expected_height_mm = 36,
                                               .actual_width_mm = m.width,
                                               .actual_height_mm = m.height}));
  }

  // The printer's state reasons explain a refusal.
  struct Reason {
    // The condition decides the code and the reasons arrive with endings such as "-error",
    // "-warning" or "-report". A reason without a code of its own, here the low toner, falls back
    // to the general one, and "none" yields no fault.
    std::string reason;
    std::string code;
  } reasons[] = {
      {"cover-open-error", "print.cover_open"},      {"media-empty-error", "print.out_of_paper"},
      {"media-jam-warning", "print.media_jam"},      {"offline-report", "print.agent_unreachable"},
      {"toner-low-warning", "print.printer_reason"}, {"none", ""},
  };
  // A rejection that is no paper mismatch, so the advice has to come from the printer's state
  // reasons.
  driver->submit_answer = errs::Fail(errs::Errorf("%w: held", printer::kErrJobRejected));
  for (const Reason& r : reasons) {
    SCOPED_TRACE(r.reason);
    driver->status.reasons = {r.reason};
    const auto refused = bench.Submit(ctx::Background(), job);
    ASSERT_FALSE(refused);
    EXPECT_EQ(CodeOf(refused.error()), r.code);
    EXPECT_TRUE(errs::Is(refused.error(), printer::kErrJobRejected));
    // With an empty code there is no fault to look into, and reading its reason would dereference
    // nothing.
    if (!r.code.empty()) {
      EXPECT_EQ(domain::printing::AsError(refused.error())->reason, r.reason);
    }
  }

  // Cancelled at submission: a failure of its own text, explained too.
  driver->status.reasons = {"none"};
  // The driver call itself succeeds here; the bench must turn the aborted state into an error, or
  // the client would hold a ticket for a dead job.
  driver->submit_answer =
      printer::JobStatus{.id = "9", .state = printer::JobState::kAborted, .message = "no toner"};
  const auto aborted = bench.Submit(ctx::Background(), job);
  ASSERT_FALSE(aborted);
  // The exact text holds because the reason "none" puts no advice in front of it.
  EXPECT_EQ(aborted.error().Message(), "printer: aborted no toner");
}

TEST_F(PrintBenchTest, SwitchedOffSimulatorIsUnreachableAndRetried) {
  auto sim = std::make_shared<printer::Simulator>("Kalvento Simulator");
  PrinterBench bench(
      [sim](const ctx::Context&,
            const std::string&) -> errs::Result<std::shared_ptr<printer::Printer>> { return sim; },
      nullptr);
  sim->SetOnline(false);
  DeviceJob job = JobFor(stations::PaperSize::kA4, {});
  job.document.bytes = "%PDF-1.4\n" + std::string(200, 'x');
  const auto r = bench.Submit(ctx::Background(), job);
  ASSERT_FALSE(r);
  EXPECT_EQ(CodeOf(r.error()), "print.agent_unreachable");
  // One error answers three questions: the code tells the operator what is wrong, this mark lets
  // the client try again, and the driver's own offline error stays in the chain.
  EXPECT_TRUE(errs::Is(r.error(), printclient::kErrNotDelivered));
  EXPECT_TRUE(errs::Is(r.error(), printer::kErrOffline));

  // The bench keeps no memory of the failed submission, so the same bench works again as soon as
  // the printer does.
  sim->SetOnline(true);
  const auto ticket = bench.Submit(ctx::Background(), job);
  ASSERT_TRUE(ticket) << ticket.error().Message();
  const auto state = bench.Job(ctx::Background(), job, *ticket);
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, printclient::JobState::kInProgress);
}

TEST_F(PrintBenchTest, JobStatesAndJobsThatCannotBeFollowed) {
  PrinterBench bench = Bench();
  const DeviceJob job = JobFor(stations::PaperSize::kA4, {});
  // An empty ticket has no job id to ask for. Had the driver been asked, its default answer
  // "completed" would have come back as printed.
  EXPECT_EQ(bench.Job(ctx::Background(), job, {}).error(), printclient::kErrCannotFollow);

  // Canceled and aborted both end as failed, while held and stopped jobs may still print and stay
  // in progress. A driver that does not support the question becomes "cannot follow"; an offline
  // printer keeps its own error, so the two are not mixed up.
  struct Case {
    errs::Result<printer::JobStatus> answer;
    errs::Result<printclient::JobState> want;
  } cases[] = {
      {printer::JobStatus{.state = printer::JobState::kCompleted}, printclient::JobState::kPrinted},
      {printer::JobStatus{.state = printer::JobState::kCanceled}, printclient::JobState::kFailed},
      {printer::JobStatus{.state = printer::JobState::kAborted}, printclient::JobState::kFailed},
      {printer::JobStatus{.state = printer::JobState::kHeld}, printclient::JobState::kInProgress},
      {printer::JobStatus{.state = printer::JobState::kStopped},
       printclient::JobState::kInProgress},
      {errs::Fail(errs::Errorf("%w: no job", printer::kErrNotSupported)),
       errs::Fail(printclient::kErrCannotFollow)},
      {errs::Fail(printer::kErrOffline), errs::Fail(printer::kErrOffline)},
  };
  for (const Case& c : cases) {
    // Refers to the loop's current case, so the answer is valid only within this round; the next
    // round replaces it.
    driver->job_answer = [&c](const std::string&) { return c.answer; };
    EXPECT_EQ(bench.Job(ctx::Background(), job, {.id = "7"}), c.want);
  }
}

TEST_F(PrintBenchTest, ListingProbesFourAtATimeWithinItsDeadline) {
  std::map<std::string, std::shared_ptr<ScriptedDriver>> drivers;
  for (const std::string name : {"A", "B", "C", "D", "E"}) {
    auto d = std::make_shared<ScriptedDriver>();
    d->status.capabilities = {.media = {{.name = "roll-62", .width_mm = 62, .height_mm = 100}},
                              .media_default = "roll-62",
                              .media_ready = {"roll-62"},
                              .scaling_supported = {"fit", "none"}};
    drivers[name] = d;
  }
  drivers["C"]->slow = true;  // answers only when the listing's deadline passed
  // A printer that answers but offers no media is listed without capabilities, just like one that
  // did not answer.
  drivers["D"]->status.capabilities.media.clear();
  std::atomic<int> probing{0};
  std::atomic<int> most{0};
  auto inventory = domain::printing::Inventory{.reachable = true};
  for (const auto& [name, d] : drivers) inventory.printers.push_back({.name = name});
  PrinterBench bench(
      [&](const ctx::Context& c,
          const std::string& name) -> errs::Result<std::shared_ptr<printer::Printer>> {
        // Counts the opens in progress and raises the peak to that number. If another thread
        // changed the peak in between, the exchange fails and reloads it into seen: with now 3 and
        // a peak that went from 2 to 4, the loop ends and 4 stays.
        const int now = ++probing;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Hold the place long enough for every worker to start.
        c.WaitFor(std::chrono::milliseconds(30));
        --probing;
        return std::static_pointer_cast<printer::Printer>(drivers.at(name));
      },
      [&](const ctx::Context&) -> errs::Result<domain::printing::Inventory> { return inventory; },
      std::chrono::milliseconds(300));
  const auto listed = bench.Printers(ctx::Background(), tenant::MustParse("nord"));
  ASSERT_TRUE(listed);
  // The upper bound is the bench's limit and must hold strictly. The lower bound only shows that
  // probes overlap; asking for exactly four would depend on how the threads are scheduled.
  EXPECT_LE(most.load(), kListingProbes);
  EXPECT_GE(most.load(), 2);
  // A printer that could not be probed still stays in the list.
  ASSERT_EQ(listed->printers.size(), 5u);
  for (const auto& info : listed->printers) {
    SCOPED_TRACE(info.name);
    const bool probed = info.name != "C" && info.name != "D";
    ASSERT_EQ(info.capabilities.has_value(), probed);
    if (probed) {
      EXPECT_EQ(*info.capabilities,
                (domain::printing::PrinterCapabilities{
                    .media = {{.name = "roll-62", .width_mm = 62, .height_mm = 100}},
                    .default_media = "roll-62",
                    .ready_media = {"roll-62"},
                    .scaling = {"fit", "none"}}));
    }
  }

  // A simulated inventory is answered without probing; no lister, no list.
  int opens = 0;
  PrinterBench simulated(
      [&](const ctx::Context&,
          const std::string&) -> errs::Result<std::shared_ptr<printer::Printer>> {
        ++opens;
        return std::static_pointer_cast<printer::Printer>(driver);
      },
      [](const ctx::Context&) -> errs::Result<domain::printing::Inventory> {
        return domain::printing::Inventory{.simulated = true, .printers = {{.name = "S"}}};
      });
  const auto sim = simulated.Printers(ctx::Background(), tenant::MustParse("nord"));
  ASSERT_TRUE(sim);
  EXPECT_FALSE(sim->printers.at(0).capabilities);
  EXPECT_EQ(opens, 0);
  // The fixture's bench has a null lister, which must give this error and not a call of an empty
  // function.
  EXPECT_EQ(Bench().Printers(ctx::Background(), tenant::MustParse("nord")).error(),
            printclient::kErrNoInventory);
}

// A driver whose status is held until the test opens the gate, whatever
// the caller's context says.
class HeldDriver final : public printer::Printer {
 public:
  // The callback runs before the wait, so the test learns that a probing thread is inside the
  // driver while that thread is still held.
  HeldDriver(std::shared_future<void> gate, std::function<void()> on_status)
      : gate_(std::move(gate)), on_status_(std::move(on_status)) {}
  errs::Result<void> Close() override { return {}; }
  devices::Descriptor Descriptor() const override { return {}; }
  errs::Result<printer::JobStatus> Job(const ctx::Context&, const std::string& id) override {
    return printer::JobStatus{.id = id, .state = printer::JobState::kCompleted};
  }
  errs::Result<void> Probe(const ctx::Context&) override { return {}; }
  errs::Result<printer::Status> Status(const ctx::Context&) override {
    on_status_();
    gate_.wait();
    // A single media with a width and no height is enough for the listing to report capabilities.
    return printer::Status{.state = printer::PrinterState::kIdle,
                           .capabilities = {.media = {{.name = "a6", .width_mm = 105}}}};
  }
  errs::Result<printer::JobStatus> Submit(const ctx::Context&, const printer::Job&) override {
    return printer::JobStatus{.id = "1", .state = printer::JobState::kPending};
  }

 private:
  const std::shared_future<void> gate_;
  const std::function<void()> on_status_;
};

TEST_F(PrintBenchTest, ListingsShareTheProbesAndEndWithTheirContextWhateverTheDrivers) {
  std::promise<void> open_gate;
  const std::shared_future<void> gate = open_gate.get_future().share();
  // Reaches zero when as many status calls are blocked as the bench has probing threads, so none
  // is free after that.
  std::latch all_held(kListingProbes);
  std::atomic<int> statuses{0};
  auto driver = std::make_shared<HeldDriver>(gate, [&] {
    // The third listing asks for more statuses after the latch has reached zero, and counting a
    // latch below zero is undefined behavior.
    if (++statuses <= kListingProbes) all_held.count_down();
  });
  std::atomic<int> listings{0};
  std::promise<void> second_listed;
  PrinterBench bench(
      [&](const ctx::Context&,
          const std::string&) -> errs::Result<std::shared_ptr<printer::Printer>> {
        return std::static_pointer_cast<printer::Printer>(driver);
      },
      [&](const ctx::Context&) -> errs::Result<domain::printing::Inventory> {
        const int listing = ++listings;
        // Only for the second listing, since the lister also runs for the third and a promise can
        // be set only once.
        if (listing == 2) second_listed.set_value();
        // Gives each listing its own printer names, such as "1-0" and "2-0", so no listing finds
        // its printers already opened by an earlier one.
        const std::string prefix = std::to_string(listing);
        domain::printing::Inventory inventory{.reachable = true};
        for (int i = 0; i < kListingProbes; ++i) {
          inventory.printers.push_back({.name = prefix + "-" + std::to_string(i)});
        }
        return inventory;
      },
      std::chrono::hours(1));
  // A failed listing or a missing printer also counts as wrong; the bench must return all the
  // names, only without capabilities.
  auto without_capabilities = [](const errs::Result<domain::printing::Inventory>& listed) {
    if (!listed || listed->printers.size() != static_cast<std::size_t>(kListingProbes)) {
      return false;
    }
    for (const auto& info : listed->printers) {
      if (info.capabilities) return false;
    }
    return true;
  };

  // The first listing holds every probing thread.
  auto [first_ctx, end_first] = ctx::WithCancel(ctx::Background());
  std::promise<errs::Result<domain::printing::Inventory>> first;
  std::jthread first_listing(
      [&, c = first_ctx] { first.set_value(bench.Printers(c, tenant::MustParse("nord"))); });
  // Without this wait the second listing could start while a probing thread is still free, and its
  // printers would reach the driver.
  all_held.wait();

  // A second listing finds no free thread: its printers wait until its
  // context ends and come back without capabilities.
  auto [second_ctx, end_second] = ctx::WithCancel(ctx::Background());
  // Ends the second context only after its listing has called the lister. The timeout of one hour
  // never plays a part, so the listings return because of their contexts.
  std::jthread ender([&, end = end_second] {
    second_listed.get_future().wait();
    end();
  });
  EXPECT_TRUE(without_capabilities(bench.Printers(second_ctx, tenant::MustParse("nord"))));
  // Still the four calls of the first listing: no printer of the second one got as far as the
  // driver.
  EXPECT_EQ(statuses.load(), kListingProbes);

  // The first listing ends with its context although its drivers still hold.
  end_first();
  // The listing must return while its four probes are still blocked in the driver, which ignores
  // the context.
  EXPECT_TRUE(without_capabilities(first.get_future().get()));

  // Has to come before the third listing, whose probes would otherwise block behind the same gate.
  // Its success shows that the probing threads are usable again after two abandoned listings.
  open_gate.set_value();
  const auto third = bench.Printers(ctx::Background(), tenant::MustParse("nord"));
  ASSERT_TRUE(third);
  for (const auto& info : third->printers) EXPECT_TRUE(info.capabilities) << info.name;
}

TEST_F(PrintBenchTest, TransportFailuresAreMarkedForAnotherAttempt) {
  struct Case {
    std::string name;
    errs::Error err;
    bool transport;
  } cases[] = {
      {"offline", errs::Errorf("%w: 10.0.0.5:9100", printer::kErrOffline), true},
      {"malformed", printer::kErrMalformedResponse, true},
      {"device timeout", devices::kErrTimeout, true},
      {"dial", errs::Errorf("printer: x: %w", errs::New("dial tcp 127.0.0.1:1: connect: refused")),
       true},
      {"rejected", printer::kErrJobRejected, false},
      {"not configured", errs::New("printing: print.agent_not_configured"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const errs::Error marked = TransportFailure(c.err);
    EXPECT_EQ(errs::Is(marked, printclient::kErrNotDelivered), c.transport);
    // Holds for both kinds: the mark wraps the original error and an unmarked one is returned as
    // it was.
    EXPECT_TRUE(errs::Is(marked, c.err));
    if (c.transport) {
      EXPECT_EQ(marked.Message(),
                "printclient: the job did not reach the printer: " + c.err.Message());
    }
  }
  // No error in, no error out; the mark must not turn a success into a failure.
  EXPECT_FALSE(TransportFailure({}));
}

}  // namespace printbenchtest
}  // namespace kalvento::integrations::printing
