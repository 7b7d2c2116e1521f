/*
 * Fixes the rules that printer drivers share by comparing exact results and message texts: how a
 * job is checked and completed, how media names become sizes, how status reasons become failures
 * and remedies, and how guarded calls end. Larger input sets sit in tables whose rows are named
 * through SCOPED_TRACE, so a failure says which row broke. PDF fitting runs against a fake that
 * keeps its calls. Each test builds its own objects, so they run in any order.
 */
#include "devices/printer/printer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "devices/printer/guarded.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::devices::printer::contract_test {

using namespace std::chrono_literals;

std::string Bytes(std::size_t n) { return std::string(n, 'x'); }

// The first row breaks two rules at once, no document and 21 copies, and expects the document
// message, which fixes the order of those checks. The ends of the size range are valid: 100 bytes
// passes and 99 fails, 50 * 1024 * 1024 = 52428800 passes and one byte more fails.
TEST(DriverContract, ValidatesDocumentThenCopiesThenSize) {
  struct Case {
    const char* name;
    std::size_t size;
    int copies;
    const char* want;  // nullptr: valid
  };
  const Case cases[] = {
      {"empty document first", 0, 21, "printer: invalid job: no document"},
      {"negative copies", 500, -1, "printer: invalid job: -1 copies"},
      {"too many copies", 500, 21, "printer: invalid job: 21 copies, limit is 20"},
      {"99 bytes", 99, 1,
       "printer: invalid job: document is 99 bytes, which is a truncated upload rather than a "
       "document"},
      {"50 MiB and one byte", 52428801, 1,
       "printer: invalid job: document is 52428801 bytes, limit is 52428800"},
      {"100 bytes", 100, 0, nullptr},
      {"50 MiB", 52428800, 20, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Job job{.document = Bytes(c.size), .copies = c.copies};
    const errs::Result<void> r = job.Validate();
    if (c.want == nullptr) {
      // The message is streamed only when the expectation fails, so r.error() is not read on a
      // valid result.
      EXPECT_TRUE(r.has_value()) << r.error().Message();
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.want);
    EXPECT_TRUE(errs::Is(r.error(), kErrInvalidJob));
  }
}

// A job with only a document gets a name, format and copy count and keeps its bytes; a job that
// sets these keeps its own values.
TEST(DriverContract, PreparesDefaults) {
  const Job job{.document = Bytes(200)};
  const errs::Result<Job> ready = job.Prepared();
  ASSERT_TRUE(ready) << ready.error().Message();
  EXPECT_EQ(ready->name, "Kalvento");
  EXPECT_EQ(ready->format, "application/octet-stream");
  EXPECT_EQ(ready->copies, 1);
  EXPECT_EQ(ready->document, job.document);

  const Job named{
      .name = "Etikett", .document = Bytes(200), .format = "application/pdf", .copies = 3};
  const errs::Result<Job> kept = named.Prepared();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->name, "Etikett");
  EXPECT_EQ(kept->format, "application/pdf");
  EXPECT_EQ(kept->copies, 3);
}

// A fitter that records what it was asked and answers as the test says.
struct FakeFitter {
  struct Call {
    double width = 0, height = 0, min_scale = 0;
  };
  std::vector<Call> calls;
  // Steers what Prepared does: a string replaces the document, an empty optional leaves it as it
  // was, and an error refuses the job.
  errs::Result<std::optional<std::string>> answer = std::optional<std::string>("%PDF-fitted");

  // The returned function holds a pointer to this object, so the fake must stay in place and
  // outlive the job that carries it.
  DocumentFitter Fitter() {
    return [this](std::string_view, double w, double h,
                  double min_scale) -> errs::Result<std::optional<std::string>> {
      calls.push_back({w, h, min_scale});
      return answer;
    };
  }
};

// The fitter is asked only when fitting is enabled, the document starts with "%PDF-" and the media
// name carries a size. Each row after the first lacks one of these and expects the original bytes
// and no call.
TEST(DriverContract, FitsPdfsToMediaThatNameTheirSize) {
  const std::string pdf = "%PDF-1.7\n" + Bytes(200);
  struct Case {
    const char* name;
    std::string document;
    std::string media;
    bool enabled;
    bool fitted;
  };
  // The last row starts with "%PDF1.7": substr(5) drops the five bytes of "%PDF-" and only four
  // are put back.
  const Case cases[] = {
      {"iso_a4 fitted to its points", pdf, "iso_a4_210x297mm", true, true},
      {"fit not enabled", pdf, "iso_a4_210x297mm", false, false},
      {"A4 names no size", pdf, "A4", true, false},
      {"no media", pdf, "", true, false},
      {"%PDF without hyphen", "%PDF" + pdf.substr(5), "iso_a4_210x297mm", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFitter fake;
    const Job job{.document = c.document,
                  .media = c.media,
                  .fit = {.enabled = c.enabled, .min_scale = 0.5, .fitter = fake.Fitter()}};
    const errs::Result<Job> ready = job.Prepared();
    ASSERT_TRUE(ready) << ready.error().Message();
    EXPECT_EQ(ready->document, c.fitted ? "%PDF-fitted" : c.document);
    EXPECT_EQ(ready->media, c.media);
    ASSERT_EQ(fake.calls.size(), c.fitted ? 1u : 0u);
    if (c.fitted) {
      // The fitter is given points, 72 to the inch: 210 / 25.4 * 72 is about 595.28 and 297 / 25.4
      // * 72 about 841.89.
      EXPECT_DOUBLE_EQ(fake.calls[0].width, 595.275590551181);
      EXPECT_DOUBLE_EQ(fake.calls[0].height, 841.8897637795275);
      EXPECT_EQ(fake.calls[0].min_scale, 0.5);
    }
  }
}

TEST(DriverContract, WhatTheFitterCannotRewriteGoesOutUnchanged) {
  FakeFitter fake;
  fake.answer = std::optional<std::string>();
  const Job job{.document = "%PDF-1.7\n" + Bytes(200),
                .media = "iso_a4_210x297mm",
                .fit = {.enabled = true, .min_scale = 0, .fitter = fake.Fitter()}};
  const errs::Result<Job> ready = job.Prepared();
  ASSERT_TRUE(ready) << ready.error().Message();
  EXPECT_EQ(ready->document, job.document);
  // One call shows that the fitter was asked, so the unchanged bytes follow from its empty answer
  // and not from a skipped fit.
  EXPECT_EQ(fake.calls.size(), 1u);
}

TEST(DriverContract, AFailingFitRefusesTheJob) {
  const errs::Error illegible = errs::New("printer: fitting would shrink it past legibility");
  FakeFitter fake;
  fake.answer = errs::Fail(illegible);
  Job job{.document = "%PDF-1.7\n" + Bytes(200),
          .media = "iso_a4_210x297mm",
          .fit = {.enabled = true, .min_scale = 0.9, .fitter = fake.Fitter()}};
  const errs::Result<Job> refused = job.Prepared();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), illegible);

  // Fitting stays enabled for a PDF on sized media, so the missing fitter makes the job invalid
  // instead of letting it out unfitted.
  job.fit.fitter = nullptr;
  const errs::Result<Job> unfitted = job.Prepared();
  ASSERT_FALSE(unfitted);
  EXPECT_TRUE(errs::Is(unfitted.error(), kErrInvalidJob)) << unfitted.error().Message();
}

// The size stands after the last underscore as width x height in mm or in, in either letter case,
// with outer blanks ignored. Inches are converted, so 8.5x11in gives 215.9 x 279.4 mm. Another
// unit, a single number, or a zero, negative or infinite side gives no size.
TEST(DriverContract, ReadsSizesOutOfMediaNames) {
  struct Case {
    const char* keyword;
    std::optional<SizeMM> want;
  };
  const Case cases[] = {
      {"iso_a4_210x297mm", SizeMM{210, 297}},
      {"na_letter_8.5x11in", SizeMM{8.5 * 25.4, 11 * 25.4}},
      {"custom_58.76x101.6mm_58.76x101.6mm", SizeMM{58.76, 101.6}},
      {"ISO_A5_148X210MM", SizeMM{148, 210}},
      {"  oe_label_89x36mm\t", SizeMM{89, 36}},
      {"iso_a4", std::nullopt},
      {"x_0x10mm", std::nullopt},
      {"a_10mm", std::nullopt},
      {"210x297mm", std::nullopt},
      {"a_10x20cm", std::nullopt},
      {"a_infx20mm", std::nullopt},
      {"a_10x-20mm", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword);
    const std::optional<SizeMM> got = SelfDescribingSize(c.keyword);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->width, c.want->width);
    EXPECT_DOUBLE_EQ(got->height, c.want->height);
  }

  EXPECT_EQ(ParseMedia("  ISO_A5_148X210MM "),
            (devices::Media{.name = "ISO_A5_148X210MM", .width_mm = 148, .height_mm = 210}));
  EXPECT_EQ(ParseMedia("roll"), devices::Media{.name = "roll"});
  const std::vector<std::string> keywords = {"iso_a4_210x297mm", "A4"};
  // A name without a size stays in the list as 0 x 0, and the keywords keep their order.
  EXPECT_EQ(MediaOptions(keywords),
            (std::vector<devices::Media>{{"iso_a4_210x297mm", 210, 297}, {"A4", 0, 0}}));
  EXPECT_TRUE(MediaOptions({}).empty());
}

TEST(DriverContract, NamesStates) {
  EXPECT_EQ(String(JobState::kPending), "pending");
  EXPECT_EQ(String(JobState::kAborted), "aborted");
  EXPECT_EQ(String(static_cast<JobState>(8)), "unknown");
  EXPECT_EQ(String(PrinterState::kStopped), "stopped");
  EXPECT_EQ(String(static_cast<PrinterState>(0)), "unknown");
  // Covers the neighbours on both sides, so 4 and 8 must not count as terminal while 5, 6 and 7
  // must.
  for (int s = -1; s <= 8; ++s) {
    EXPECT_EQ(Terminal(static_cast<JobState>(s)), s >= 5 && s <= 7) << s;
  }
}

// A keyword matches whole or with a hyphen after it, in any letter case: MEDIA-EMPTY means out of
// paper, media-emptyish means nothing. An -error suffix stops the printer even on cover-open,
// while toner-low-warning lets it go on. A printer that refuses jobs counts as offline although
// its only reason is "none".
TEST(DriverContract, StatusReasonsBecomeFailures) {
  struct Case {
    const char* name;
    Status status;
    const char* want;  // nullptr: no failure
    errs::Error kind;
  };
  const Case cases[] = {
      {"the first match wins",
       {.state = PrinterState::kIdle,
        .reasons = {"offline-report", "media-empty-error"},
        .accepting_jobs = true},
       "printer: offline (offline-report)",
       kErrOffline},
      {"case is ignored",
       {.state = PrinterState::kIdle, .reasons = {"MEDIA-EMPTY"}, .accepting_jobs = true},
       "printer: out of paper (MEDIA-EMPTY)",
       kErrOutOfPaper},
      {"the hyphen is required",
       {.state = PrinterState::kIdle, .reasons = {"media-emptyish"}, .accepting_jobs = true},
       nullptr,
       {}},
      {"not accepting",
       {.state = PrinterState::kIdle, .reasons = {"none"}, .accepting_jobs = false},
       "printer: offline: not accepting jobs",
       kErrOffline},
      {"a warning does not stop",
       {.state = PrinterState::kIdle, .reasons = {"toner-low-warning"}, .accepting_jobs = true},
       nullptr,
       {}},
      {"an error stops",
       {.state = PrinterState::kIdle, .reasons = {"cover-open-error"}, .accepting_jobs = true},
       "printer: stopped (cover-open-error)",
       kErrStopped},
      {"stopped without reasons",
       {.state = PrinterState::kStopped, .reasons = {}, .accepting_jobs = true},
       "printer: stopped ()",
       kErrStopped},
      {"stopped with reasons",
       {.state = PrinterState::kStopped,
        .reasons = {"paused", "toner-low-warning"},
        .accepting_jobs = true},
       "printer: stopped (paused, toner-low-warning)",
       kErrStopped},
      {"connecting",
       {.state = PrinterState::kProcessing,
        .reasons = {"connecting-to-device"},
        .accepting_jobs = true},
       "printer: offline (connecting-to-device)",
       kErrOffline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const errs::Error err = c.status.Err();
    if (c.want == nullptr) {
      EXPECT_FALSE(err) << err.Message();
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.want);
    EXPECT_TRUE(errs::Is(err, c.kind));
  }
}

// An -error reason outranks a -warning that comes before it, and among equals the first stays.
// Blank entries and "none" are skipped. The chosen reason is trimmed but keeps its letter case,
// and a keyword without a remedy of its own yields "unnamed" instead of nothing.
TEST(DriverContract, RemediesTakeTheFirstOfTheHighestSeverity) {
  struct Case {
    const char* name;
    std::vector<std::string> reasons;
    std::optional<Remedy> want;
  };
  const Case cases[] = {
      {"none and blank", {"none", "  ", "NONE"}, std::nullopt},
      {"the error wins",
       {"toner-low-warning", "media-jam-error"},
       Remedy{"media_jam", "media-jam-error", true}},
      {"a tie keeps the first",
       {"cover-open-warning", "media-empty-warning"},
       Remedy{"cover_open", "cover-open-warning", false}},
      {"unknown keyword", {"paper-low-error"}, Remedy{"unnamed", "paper-low-error", true}},
      {"only a suffix", {"-error"}, Remedy{"unnamed", "-error", false}},
      {"trimmed, case kept",
       {" Door-Open-Report "},
       Remedy{"cover_open", "Door-Open-Report", false}},
      {"slot status of label printers",
       {"com.dymo.slot-status-error"},
       Remedy{"label_slot", "com.dymo.slot-status-error", true}},
      {"no severity", {"shutdown"}, Remedy{"offline", "shutdown", false}},
      {"toner", {"toner-empty-error"}, Remedy{"ink_empty", "toner-empty-error", true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RemedyFor(c.reasons), c.want);
    const Status status{.reasons = c.reasons};
    EXPECT_EQ(status.Remedy(), c.want);
  }
}

TEST(DriverContract, PaperMismatchNamesBothSizesAndIsARejection) {
  const errs::Error err = NewPaperMismatch("oe_label_89x36mm", 89, 36, 62, 29);
  EXPECT_EQ(err.Message(),
            "printer: paper \"oe_label_89x36mm\" requires 89 x 36 mm; device reports 62 x 29 mm");
  EXPECT_TRUE(errs::Is(err, kErrJobRejected));
  // Wrapping with %w keeps the chain, so As still finds the typed error, with its media name and
  // sizes, behind the added text.
  const errs::Error wrapped = errs::Errorf("bench: %w", err);
  const auto found = errs::As<PaperMismatchError>(wrapped);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->media(), "oe_label_89x36mm");
  EXPECT_EQ(found->actual_width_mm(), 62);
  // A quote in the media name is escaped, and numbers take their short form: 0.5 stays as it is,
  // 1e6 becomes 1e+06.
  EXPECT_EQ(NewPaperMismatch("a\"b", 58.76, 101.6, 0.5, 1e6).Message(),
            "printer: paper \"a\\\"b\" requires 58.76 x 101.6 mm; device reports 0.5 x 1e+06 mm");
}

// Both outcomes pass through as the callable gave them: 7 comes back as 7, and its own error
// compares equal to the one returned.
TEST(DriverGuarded, GivesTheValueOrTheFailureAlone) {
  devices::Guard guard;
  const ctx::Context bg = ctx::Background();
  const errs::Result<int> ok =
      Guarded<int>(guard, bg, 1s, [](const ctx::Context&) -> errs::Result<int> { return 7; });
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7);

  const errs::Error own = errs::New("own");
  const errs::Result<std::string> failed = Guarded<std::string>(
      guard, bg, 1s,
      [&](const ctx::Context&) -> errs::Result<std::string> { return errs::Fail(own); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), own);
}

// One guard serves the three calls in turn, so neither a timeout nor a thrown exception may keep
// it from handling the next.
TEST(DriverGuarded, TimesOutAndContainsFaultsAsTheGuardDoes) {
  devices::Guard guard;
  const ctx::Context bg = ctx::Background();
  const errs::Result<std::string> slow =
      Guarded<std::string>(guard, bg, 50ms, [](const ctx::Context& c) -> errs::Result<std::string> {
        c.Wait();  // ends with the guard's deadline
        // Holds the value back about 20 ms past the 50 ms deadline, so the timeout has to win over
        // a result that does arrive.
        std::this_thread::sleep_for(20ms);
        return std::string("late");
      });
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().Message(), "devices: operation timed out after 50ms");
  EXPECT_TRUE(errs::Is(slow.error(), devices::kErrTimeout));

  const errs::Result<int> faulted = Guarded<int>(
      guard, bg, 1s,
      [](const ctx::Context&) -> errs::Result<int> { throw std::runtime_error("tray motor"); });
  ASSERT_FALSE(faulted);
  EXPECT_EQ(faulted.error().Message(), "devices: device failure: driver panicked: tray motor");

  // The context has ended before the call, so the callable must not start at all, and the error is
  // the context's own.
  auto [ended, cancel] = ctx::WithCancel(bg);
  cancel();
  bool ran = false;
  const errs::Result<int> never =
      Guarded<int>(guard, ended, 1s, [&](const ctx::Context&) -> errs::Result<int> {
        ran = true;
        return 1;
      });
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error(), ctx::kCanceled);
  EXPECT_FALSE(ran);
}

// A zero duration gives no failure even on a cancelled context, so the duration counts before the
// context does. With an hour asked for, the cancellation must end the sleep at once, or the test
// would hang.
TEST(DriverContract, ContextSleepReturnsAtOnceForNoDuration) {
  auto [ended, cancel] = ctx::WithCancel(ctx::Background());
  cancel();
  EXPECT_FALSE(SleepContext(ended, 0s));
  EXPECT_EQ(SleepContext(ended, 1h), ctx::kCanceled);
  EXPECT_FALSE(SleepContext(ctx::Background(), 1ms));
}

}  // namespace kalvento::devices::printer::contract_test
