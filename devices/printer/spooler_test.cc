/*
 * Drives the spooler driver against an in-memory SpoolerAccess, so the tests need no Windows
 * spooler. A test usually sets the queue's report, submits documents, then compares the returned
 * job status with what the fake recorded as printed. The fake is shared between test and driver,
 * which lets a test change a job's bits, drop a job or set a placement between two calls. Paper
 * choice and the reading of status bits are also tested directly, without a driver. The last test
 * uses threads and latches to hold one drawing open while a second driver tries to draw.
 */
#include "devices/printer/spooler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "devices/printer/printer_test_support.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::devices::printer {
namespace spooler_test {

// A spooler of the test's making: one queue whose report the test sets, the
// documents it was handed, and the jobs it still holds.
class FakeAccess final : public SpoolerAccess {
 public:
  // The report is the same whatever queue is named, so the name passed in has no influence on the
  // answer.
  errs::Result<SpoolerQueue> Inspect(const ctx::Context&, const std::string& queue) override {
    sync::MutexLock lock(mu_);
    inspected_ = queue;
    return report_;
  }
  errs::Result<SpoolerAnswer> JobStatus(const ctx::Context&, const std::string&,
                                        std::uint32_t job) override {
    sync::MutexLock lock(mu_);
    const auto it = held_.find(job);
    // A job missing from held_ is answered as not present, not as an error. That is how a test
    // plays a spooler that has already dropped a job.
    if (it == held_.end()) return SpoolerAnswer{.status = 0, .present = false};
    return SpoolerAnswer{.status = it->second, .present = true};
  }
  errs::Result<SpoolerPrinted> Print(const ctx::Context&, const std::string&,
                                     const SpoolerDocument& document) override {
    sync::MutexLock lock(mu_);
    printed_.push_back(document);
    // Numbers begin at 1, so the first document printed through a fake is job 1. The test of
    // remembered jobs depends on this when it addresses jobs 2 and 3 directly.
    const std::uint32_t job = ++next_;
    // A printed job starts with no status bits set and stays held until Forget removes it.
    held_[job] = 0;
    return SpoolerPrinted{.job = job, .placement = placement_};
  }

  void Set(SpoolerQueue report) {
    sync::MutexLock lock(mu_);
    report_ = std::move(report);
  }
  // Overwrites the bits of a job already held, or adds one that was never printed.
  void Hold(std::uint32_t job, std::uint32_t bits) {
    sync::MutexLock lock(mu_);
    held_[job] = bits;
  }
  void Forget(std::uint32_t job) {
    sync::MutexLock lock(mu_);
    held_.erase(job);
  }
  void Place(SpoolerPlacement p) {
    sync::MutexLock lock(mu_);
    placement_ = p;
  }
  // Hands out a copy made under the lock, so the caller can examine it while the driver goes on
  // printing.
  std::vector<SpoolerDocument> printed() {
    sync::MutexLock lock(mu_);
    return printed_;
  }

 private:
  sync::Mutex mu_;
  SpoolerQueue report_ KV_GUARDED_BY(mu_);
  std::string inspected_ KV_GUARDED_BY(mu_);
  std::map<std::uint32_t, std::uint32_t> held_ KV_GUARDED_BY(mu_);
  std::vector<SpoolerDocument> printed_ KV_GUARDED_BY(mu_);
  SpoolerPlacement placement_ KV_GUARDED_BY(mu_);
  std::uint32_t next_ KV_GUARDED_BY(mu_) = 0;
};

// The argument becomes the address, which is the queue name the driver requires; the display name
// stays "Etiketten". Queue("") is therefore a printer with a name but without a queue.
devices::Descriptor Queue(std::string name = "Etiketten") {
  return devices::Descriptor{.id = "printer-spooler",
                             .kind = devices::Kind::kPrinter,
                             .mode = devices::Mode::kHardware,
                             .name = "Etiketten",
                             .address = std::move(name),
                             .model = "",
                             .capabilities = {"spooler"},
                             .media = {}};
}

// Kept on the heap by Open, because the painter it installs holds a plain pointer to this object.
// Moving the unique_ptr leaves that pointer valid; copying or moving the struct itself would not.
struct Opened {
  std::shared_ptr<FakeAccess> access = std::make_shared<FakeAccess>();
  std::unique_ptr<Spooler> spooler;
  int painted = 0;
};

std::unique_ptr<Opened> Open(SpoolerQueue report, std::string output_file = "") {
  auto o = std::make_unique<Opened>();
  o->access->Set(std::move(report));
  Opened* raw = o.get();
  auto spooler = NewSpooler(
      {[raw, output_file](SpoolerSettings& s) {
        s.access = raw->access;
        s.output_file = output_file;
        s.paint_pdf = [raw](const ctx::Context&,
                            std::string_view) -> errs::Result<std::vector<PaintPage>> {
          ++raw->painted;
          // One empty page of 175 × 283 pt, at 72 pt to the inch about 61.7 × 99.8 mm, so close to
          // the 62 × 100 mm label the media strings name.
          return std::vector<PaintPage>{PaintPage{.width_pt = 175, .height_pt = 283, .ops = {}}};
        };
      }},
      Queue());
  // ASSERT_TRUE needs a function returning void, so a failure is only recorded here and spooler
  // stays null. The message is evaluated on failure only, when there is an error to read.
  EXPECT_TRUE(spooler) << spooler.error().Message();
  if (spooler) o->spooler = std::move(*spooler);
  return o;
}

// Pads short documents with spaces to 120 bytes and leaves longer ones alone. The signature stays
// in front: the 9 bytes of kPDF are followed by 111 spaces.
Job Document(std::string bytes, std::string media = "") {
  bytes.resize(std::max<std::size_t>(bytes.size(), 120), ' ');
  return Job{
      .name = "Etikett", .document = std::move(bytes), .copies = 1, .media = std::move(media)};
}

const std::string kPDF = "%PDF-1.7\n";
const std::string kPNG = "\x89PNG\r\n\x1a\n";
// The signature of a ZIP archive. An XPS document is a ZIP package, so this stands for what an XPS
// driver can take as it is.
const std::string kZIP = std::string("PK\x03\x04", 4);

TEST(DriverSpooler, ThisPlatformHasNoSpooler) {
  auto spooler = NewSpooler({}, Queue());
  ASSERT_FALSE(spooler);
  EXPECT_TRUE(errs::Is(spooler.error(), kErrNotSupported));
  EXPECT_EQ(spooler.error().Message(),
            "printer: not supported by this printer: a spooler queue is addressed by name through "
            "winspool.drv, which exists only on Windows; on this platform a local queue is "
            "reached through CUPS");

  // Neither this descriptor nor the unnamed one comes with an access, yet both errors speak of the
  // descriptor. It must therefore be checked before the system's spooler is asked for.
  devices::Descriptor scale = Queue();
  scale.kind = devices::Kind::kScale;
  auto refused = NewSpooler({}, scale);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "devices: invalid descriptor: scale is not a printer");
  auto unnamed = NewSpooler({}, Queue(""));
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().Message(), "devices: invalid descriptor: no queue name");
}

TEST(DriverSpooler, DeliveryByDocumentAndDriver) {
  // On a queue rendering XPS the three documents take three routes: the PDF is painted and sent as
  // pages, the PNG is refused, the ZIP goes through raw.
  auto o = Open(SpoolerQueue{.driver = "XPS Label", .spool = kSpoolXPS});
  auto drawn = o->spooler->Submit(ctx::Background(), Document(kPDF));
  ASSERT_TRUE(drawn) << drawn.error().Message();
  EXPECT_EQ(o->painted, 1);
  EXPECT_EQ(drawn->state, JobState::kPending);
  EXPECT_EQ(drawn->attempts, 1);
  EXPECT_EQ(drawn->message, "drawn onto Etiketten");

  auto png = o->spooler->Submit(ctx::Background(), Document(kPNG));
  ASSERT_FALSE(png);
  EXPECT_TRUE(errs::Is(png.error(), kErrJobRejected));
  EXPECT_TRUE(png.error().Message().starts_with(
      "printer: job rejected: this queue's driver renders XPS, and the document is neither"));

  auto zip = o->spooler->Submit(ctx::Background(), Document(kZIP));
  ASSERT_TRUE(zip) << zip.error().Message();
  EXPECT_EQ(zip->message, "spooled as RAW on Etiketten");
  const std::vector<SpoolerDocument> printed = o->access->printed();
  // Two and not three, since the refused PNG must not reach Print.
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_EQ(printed[0].pages.size(), 1u);
  EXPECT_TRUE(printed[0].bytes.empty());
  EXPECT_TRUE(printed[1].pages.empty());
  // Raw bytes must arrive unchanged, padding included.
  EXPECT_EQ(printed[1].bytes, Document(kZIP).document);
  // The count from the PDF still stands, so the ZIP went through without the painter.
  EXPECT_EQ(o->painted, 1);

  // A queue that does not render XPS takes anything raw.
  auto plain = Open(SpoolerQueue{.driver = "Generic"});
  EXPECT_TRUE(plain->spooler->Submit(ctx::Background(), Document(kPNG)));

  // The port that asks a person for a file name.
  auto prompt = Open(SpoolerQueue{.port = "PORTPROMPT:"});
  auto asked = prompt->spooler->Submit(ctx::Background(), Document(kPDF));
  ASSERT_FALSE(asked);
  EXPECT_TRUE(errs::Is(asked.error(), kErrJobRejected));
  EXPECT_TRUE(asked.error().Message().starts_with(
      "printer: job rejected: \"Etiketten\" asks a person where to save the file"));
  // An output file given in the settings answers the port's question beforehand, so the same port
  // now accepts the job.
  auto named = Open(SpoolerQueue{.port = "PORTPROMPT:"}, "C:\\out.prn");
  EXPECT_TRUE(named->spooler->Submit(ctx::Background(), Document(kPDF)));

  // A stopped queue ends the job before anything is handed over.
  auto jammed = Open(SpoolerQueue{.status_bits = 0x8});
  auto stopped = jammed->spooler->Submit(ctx::Background(), Document(kPDF));
  ASSERT_FALSE(stopped);
  // Status bit 0x8 reads as stopped with media-jam, and the refusal carries both in its text.
  EXPECT_EQ(stopped.error().Message(), "printer: stopped (media-jam)");
  EXPECT_TRUE(jammed->access->printed().empty());
}

TEST(DriverSpooler, PaperChoiceAndCheck) {
  // Each form tests one rule: Letter is found by name, Loose has the right size but the unusable
  // index 0, Label is the same size with a usable index, and Closer comes nearer to 62 × 100 mm
  // than Label.
  const std::vector<SpoolerForm> forms = {
      {.name = "Letter", .width_mm = 215.9, .height_mm = 279.4, .index = 1},
      {.name = "Loose", .width_mm = 100, .height_mm = 62.5, .index = 0},
      {.name = "Label", .width_mm = 100, .height_mm = 62.5, .index = 3},
      {.name = "Closer", .width_mm = 62.2, .height_mm = 100, .index = 4},
  };
  // Label measures 100 × 62.5 mm, so it fits 62 × 100 only when turned, and is then 0.5 mm off,
  // inside the 1 mm allowed. Loose comes first in the list but is passed over for its index.
  auto chosen = SpoolerPaperFor("custom_62x100mm", {forms[0], forms[1], forms[2]});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->form_name, "Label");
  EXPECT_EQ(chosen->index, 3);
  // The nearest form wins, not the first: Closer is 0.2 mm off and Label 0.5 mm, although Label
  // comes earlier.
  EXPECT_EQ(SpoolerPaperFor("custom_62x100mm", forms)->form_name, "Closer");
  EXPECT_EQ(SpoolerPaperFor("Letter", forms)->form_name, "Letter");
  // The nearest width is 62.2 mm, 4.2 mm too wide, so no form is chosen rather than the closest
  // one.
  EXPECT_FALSE(SpoolerPaperFor("custom_58x100mm", forms));
  EXPECT_FALSE(SpoolerPaperFor("A4", forms));

  // A device mode record of 58 × 100 mm: fields at 72, length at 80 and
  // width at 82, in tenths of a millimetre.
  std::string dev_mode(220, '\0');
  // Sets the bits 0x4 and 0x8, which in a Windows device mode mark paper length and paper width as
  // filled in.
  dev_mode[72] = 0x0c;
  // Both sizes are stored low byte first: 1000 is 0x03e8, giving 0xe8 then 0x03, and 580 is
  // 0x0244, giving 0x44 then 0x02.
  dev_mode[80] = static_cast<char>(1000 & 0xff);
  dev_mode[81] = static_cast<char>(1000 >> 8);
  dev_mode[82] = static_cast<char>(580 & 0xff);
  dev_mode[83] = static_cast<char>(580 >> 8);
  // The queue reports neither forms nor paper, which leaves the device mode as the only source for
  // the size.
  auto o = Open(SpoolerQueue{.dev_mode = dev_mode});
  auto refused = o->spooler->Submit(ctx::Background(), Document(kPDF, "custom_62x100mm"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), kErrJobRejected));
  EXPECT_EQ(refused.error().Message(),
            "printer: job rejected: the job asks for custom_62x100mm, this queue offers no form "
            "that size, and it is set to 58 × 100 mm; the label would come out on the roll the "
            "queue is set to");
  EXPECT_EQ(o->painted, 0);  // refused before drawing
  // Half a millimetre between 58 and 58.5 still agrees, while the 4 mm between 58 and 62 was
  // refused above.
  EXPECT_TRUE(SpoolerPaperAgrees(dev_mode, "custom_58.5x100mm", {}));
  // Cut to 165 bytes the record raises no objection, although the size bytes at 80 to 83 are still
  // there. A record that short must not be used to refuse a job.
  EXPECT_TRUE(SpoolerPaperAgrees(dev_mode.substr(0, 165), "custom_62x100mm", {}));
  // The paper reported by the queue outranks the device mode: 62 × 100 agrees with the media even
  // though the record says 58 × 100.
  EXPECT_TRUE(SpoolerPaperAgrees(dev_mode, "custom_62x100mm", {.width_mm = 62, .height_mm = 100}));

  auto placed = Open(SpoolerQueue{.forms = {forms[2]}});
  // Print returns this placement, and the driver builds its message from it, so it must be set
  // before the submission.
  placed->access->Place(
      {.scale_percent = 98, .width_mm = 60.5, .height_mm = 98, .turned = true, .paper = true});
  auto drawn = placed->spooler->Submit(ctx::Background(), Document(kPDF, "custom_62x100mm"));
  ASSERT_TRUE(drawn) << drawn.error().Message();
  EXPECT_EQ(drawn->message,
            "drawn onto Etiketten at 98 % of a printable 60.5 × 98 mm, on the roll the job named, "
            "paper turned");
  // Taken by value, because printed() returns a temporary that is gone after this statement.
  const SpoolerDocument sent = placed->access->printed().at(0);
  EXPECT_TRUE(sent.state_paper);
  EXPECT_EQ(sent.paper.form_name, "Label");
}

TEST(DriverSpooler, StatusBits) {
  struct Case {
    std::uint32_t bits;
    std::uint32_t attributes;
    PrinterState state;
    std::vector<std::string> reasons;
    bool accepting;
  };
  // The rows show which bits decide the state. 0x20 alone gives a reason but does not stop the
  // queue, 0x10 stops it. The fourth row sets two status bits and an attribute, and expects
  // "offline" just once and no jobs accepted. Low toner leaves the queue idle.
  const std::vector<Case> cases = {
      {0, 0, PrinterState::kIdle, {"none"}, true},
      {0x20 | 0x400, 0, PrinterState::kProcessing, {"media-needed"}, true},
      {0x10 | 0x20, 0, PrinterState::kStopped, {"media-empty", "media-needed"}, true},
      {0x80 | 0x1000, 0x400, PrinterState::kStopped, {"offline"}, false},
      {0x20000, 0, PrinterState::kIdle, {"toner-low"}, true},
  };
  for (const Case& c : cases) {
    const printer::Status s =
        SpoolerQueue{.driver = "D", .status_bits = c.bits, .attributes = c.attributes}.Status();
    EXPECT_EQ(s.state, c.state) << c.bits;
    EXPECT_EQ(s.reasons, c.reasons) << c.bits;
    EXPECT_EQ(s.accepting_jobs, c.accepting) << c.bits;
    EXPECT_EQ(s.model, "D");
  }

  struct JobCase {
    std::uint32_t bits;
    JobState state;
    std::vector<std::string> reasons;
  };
  // Combined bits show the precedence: cancelled wins over error, error over missing paper, held
  // over 0x80. In the third row four bits give only three reasons, in a fixed order.
  const std::vector<JobCase> jobs = {
      {0x100 | 0x2, JobState::kCanceled, {"job-canceled-by-user"}},
      {0x2 | 0x40, JobState::kAborted, {"job-completed-with-errors"}},
      {0x40 | 0x20 | 0x200 | 0x400, JobState::kStopped, {"media-empty", "offline", "other"}},
      {0x1 | 0x80, JobState::kHeld, {"job-hold-until-specified"}},
      {0x1000, JobState::kCompleted, {"none"}},
      {0x10, JobState::kProcessing, {"job-printing"}},
      {0x4000, JobState::kProcessing, {"job-incoming"}},
      {0, JobState::kPending, {"none"}},
  };
  for (const JobCase& c : jobs) {
    const auto [state, reasons] = SpoolerJobState(c.bits);
    EXPECT_EQ(state, c.state) << c.bits;
    EXPECT_EQ(reasons, c.reasons) << c.bits;
  }
}

TEST(DriverSpooler, JobsRemembered) {
  auto o =
      Open(SpoolerQueue{.forms = {{.name = "A4", .width_mm = 210, .height_mm = 297, .index = 9}}});
  auto s = o->spooler->Status(ctx::Background());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->capabilities.media_supported, (std::vector<std::string>{"A4"}));
  EXPECT_EQ(s->capabilities.media.at(0).width_mm, 210);
  EXPECT_TRUE(o->spooler->Probe(ctx::Background()));

  std::vector<std::string> ids;
  // One more than kSpoolerJobsKept, so the 65th submission pushes out the first job and the second
  // is the oldest still remembered.
  for (int i = 0; i < 65; ++i) {
    auto job = o->spooler->Submit(ctx::Background(), Document(kZIP));
    ASSERT_TRUE(job) << job.error().Message();
    ids.push_back(job->id);
  }
  // The fake still holds job 1, so the refusal comes from the driver's own record and not from the
  // spooler.
  auto forgotten = o->spooler->Job(ctx::Background(), ids.front());
  ASSERT_FALSE(forgotten);
  EXPECT_TRUE(errs::Is(forgotten.error(), kErrNotSupported));
  EXPECT_EQ(forgotten.error().Message(),
            "printer: not supported by this printer: no job \"1\" on Etiketten");

  o->access->Hold(2, 0x10);
  auto printing = o->spooler->Job(ctx::Background(), ids[1]);
  ASSERT_TRUE(printing) << printing.error().Message();
  EXPECT_EQ(printing->state, JobState::kProcessing);
  // Message and attempts come from the remembered submission, while the state above was read
  // afresh from bits 0x10.
  EXPECT_EQ(printing->message, "spooled as RAW on Etiketten");
  EXPECT_EQ(printing->attempts, 1);

  o->access->Forget(3);
  auto gone = o->spooler->Job(ctx::Background(), ids[2]);
  ASSERT_TRUE(gone);
  // A job the spooler dropped counts as completed, but the reason says that nobody confirmed the
  // delivery.
  EXPECT_EQ(gone->state, JobState::kCompleted);
  EXPECT_EQ(gone->reasons, (std::vector<std::string>{"delivered-unconfirmed"}));
  EXPECT_EQ(gone->message, "the spooler no longer holds this job");
}

TEST(DriverSpooler, DrawingFailureAndCancelledWait) {
  auto o = std::make_shared<FakeAccess>();
  // Built by hand, because the painter installed by Open succeeds.
  auto spooler =
      NewSpooler({[o](SpoolerSettings& s) {
                   s.access = o;
                   s.paint_pdf = [](const ctx::Context&,
                                    std::string_view) -> errs::Result<std::vector<PaintPage>> {
                     return errs::Fail(errs::New("printer: this document cannot be painted"));
                   };
                 }},
                 Queue());
  ASSERT_TRUE(spooler);
  auto failed = (*spooler)->Submit(ctx::Background(), Document(kPDF));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(errs::Is(failed.error(), kErrJobRejected));
  EXPECT_EQ(failed.error().Message(),
            "printer: job rejected: printer: this document cannot be painted");
  EXPECT_TRUE(o->printed().empty());

  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  // This painter would lead to a rejection, so kCanceled shows that the ended context takes
  // precedence.
  auto cancelled = (*spooler)->Submit(c, Document(kPDF));
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(errs::Is(cancelled.error(), ctx::kCanceled));
}

// One drawing submission in the process at a time: a second spooler's
// caller waiting for the gate gives up when its context ends, and draws
// nothing.
TEST(DriverSpooler, GateAdmitsOneDrawingAtATime) {
  // The first latch reports that the first driver is inside its painter and holds the gate; the
  // second keeps it there. Both are declared before the driver whose painter refers to them, so
  // they outlive it.
  std::latch painting(1);
  std::latch release(1);
  auto first_access = std::make_shared<FakeAccess>();
  auto first =
      NewSpooler({[&](SpoolerSettings& s) {
                   s.access = first_access;
                   s.paint_pdf = [&](const ctx::Context&,
                                     std::string_view) -> errs::Result<std::vector<PaintPage>> {
                     painting.count_down();
                     release.wait();
                     return std::vector<PaintPage>{};
                   };
                 }},
                 Queue());
  ASSERT_TRUE(first);
  auto waiting = Open(SpoolerQueue{});
  std::jthread holder([&] { EXPECT_TRUE((*first)->Submit(ctx::Background(), Document(kPDF))); });
  // Without this wait the second driver could reach the gate first and draw.
  painting.wait();

  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  std::jthread canceller([&, cancel = cancel] {
    // The delay gives the submission below time to start waiting, so the cancellation meets a
    // caller already at the gate.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel();
  });
  auto gave_up = waiting->spooler->Submit(c, Document(kPDF));
  ASSERT_FALSE(gave_up);
  EXPECT_TRUE(errs::Is(gave_up.error(), ctx::kCanceled)) << gave_up.error().Message();
  EXPECT_EQ(waiting->painted, 0);
  // Raw submissions do not wait for the gate.
  EXPECT_TRUE(waiting->spooler->Submit(ctx::Background(), Document(kZIP)));
  release.count_down();
  // Joined before counting, so that the first submission has finished and its document is
  // recorded.
  holder.join();
  EXPECT_EQ(first_access->printed().size(), 1u);
  // This one is the raw document; the abandoned drawing left nothing behind.
  EXPECT_EQ(waiting->access->printed().size(), 1u);
}

}  // namespace spooler_test
}  // namespace kalvento::devices::printer
