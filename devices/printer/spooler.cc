/*
 * Prints on a named spooler queue through a SpoolerAccess object and turns the spooler's bit masks
 * into printer and job states. Submit runs Send under the guard: it inspects the queue, refuses
 * what the queue cannot print, settles the paper, paints a PDF into pages or passes other bytes on
 * unchanged, and prints. The status that comes back is remembered under the spooler's job number.
 * Job answers only for remembered ids and asks the spooler for the current state each time.
 * Drawing is serialised across all Spooler objects by one gate, while mu_ covers just the
 * remembered jobs.
 */
#include "devices/printer/spooler.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "devices/printer/guarded.h"
#include "internal/platform/contextlock/contextlock.h"
#include "internal/platform/format/decimal.h"
#include "internal/platform/format/format.h"

namespace kalvento::devices::printer {
namespace {

// One drawing submission at a time in the whole process.
contextlock::Mutex& SpoolerGate() {
  // Built on first use and shared by every Spooler, whatever its queue. Documents passed on as raw
  // bytes do not take it.
  static contextlock::Mutex gate;
  return gate;
}

// Compared with the whole port name in Send. Printing to such a port opens a save dialogue, so an
// output file must be set.
constexpr std::string_view kPortPrompt = "PORTPROMPT:";
// Attribute bit: the queue works offline.
constexpr std::uint32_t kAttributeWorkOffline = 0x400;
// Printer status bits that mean the printer is busy.
constexpr std::uint32_t kBusyBits = 0xE700;
// A form fits a wanted size when each side is within this many millimetres.
constexpr double kFormToleranceMM = 1;

// Ties one status bit to the reason reported for it; stops tells a condition that halts the
// printer from a mere warning.
struct StatusBit {
  std::uint32_t bit;
  const char* reason;
  bool stops;
};
// Reasons are reported in the order of this table, and bits that share a reason yield it once. For
// 0x90, that is 0x80 and 0x10, the result is "media-empty", then "offline". None of the kBusyBits
// appear here, so a printer that is only busy reports "none" as its reason.
constexpr StatusBit kPrinterBits[] = {
    {0x8, "media-jam", true},       {0x10, "media-empty", true},
    {0x40, "media-needed", true},   {0x400000, "door-open", true},
    {0x40000, "toner-empty", true}, {0x800, "output-area-full", true},
    {0x80, "offline", true},        {0x1000, "offline", true},
    {0x800000, "offline", true},    {0x1, "paused", true},
    {0x4, "shutdown", true},        {0x100000, "other", true},
    {0x200000, "other", true},      {0x2, "other", true},
    {0x20, "media-needed", false},  {0x20000, "toner-low", false},
    {0x10000, "warming-up", false}, {0x1000000, "power-save", false},
};

void AddOnce(std::vector<std::string>& reasons, std::string_view reason) {
  if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) {
    reasons.emplace_back(reason);
  }
}

// Needs at least eight bytes, with the marker at the very start: "%PDF-1.7" passes, while a PDF
// behind leading blanks does not and is treated as raw bytes.
bool IsPDF(std::string_view d) { return d.size() > 7 && d.starts_with("%PDF-"); }
bool IsZIP(std::string_view d) {
  // An XPS package is a ZIP archive, so the ZIP signature is the test for it; what the archive
  // holds is not looked at.
  return d.size() > 3 && d.starts_with(std::string_view("PK\x03\x04", 4));
}

std::pair<double, double> ShortLong(double a, double b) { return {std::min(a, b), std::max(a, b)}; }

// Both sides within the tolerance, whichever way round; the summed
// difference when they are.
std::optional<double> Fits(double want_w, double want_h, double w, double h) {
  // Sorting both pairs removes the orientation. A wanted 100 × 62 against a form of 62.5 × 100
  // compares 62 with 62.5 and 100 with 100, and gives 0.5. A side that is off by exactly 1 mm
  // still fits.
  const auto [ws, wl] = ShortLong(want_w, want_h);
  const auto [s, l] = ShortLong(w, h);
  const double ds = std::abs(ws - s);
  const double dl = std::abs(wl - l);
  if (ds > kFormToleranceMM || dl > kFormToleranceMM) return std::nullopt;
  return ds + dl;
}

std::uint32_t LittleEndian(std::string_view b, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  // Goes from the highest byte down, so 0x2C 0x01 gives 0x012C, or 300. The cast to unsigned char
  // keeps a byte of 0x80 or more from being sign-extended over the other bits. The caller must
  // ensure that at + n lies within b, and n may be at most 4.
  for (std::size_t i = n; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The paper size a device mode record holds, in millimetres.
std::optional<DevicePaper> DevModePaper(std::string_view dev_mode) {
  // Also keeps the reads below in bounds, the last of which is byte 83.
  if (dev_mode.size() <= 165) return std::nullopt;
  const std::uint32_t fields = LittleEndian(dev_mode, 72, 4);
  // Both flags must be set before the two sides are used; a record that sets only one gives no
  // paper size.
  if ((fields & 0x8) == 0 || (fields & 0x4) == 0) return std::nullopt;
  // Sides are signed 16-bit tenths of a millimetre: 1500 becomes 150 mm. Values from 0x8000 up
  // turn negative here and are refused below.
  const auto length = static_cast<std::int16_t>(LittleEndian(dev_mode, 80, 2));
  const auto width = static_cast<std::int16_t>(LittleEndian(dev_mode, 82, 2));
  if (width <= 0 || length <= 0) return std::nullopt;
  return DevicePaper{.width_mm = width / 10.0, .height_mm = length / 10.0};
}

std::string SpooledMessage(bool raw, const std::string& queue, const SpoolerPlacement& p) {
  if (raw) return "spooled as RAW on " + queue;
  // A scale or size of zero counts as not stated and is left out of the text.
  std::string out = "drawn onto " + queue;
  if (p.scale_percent > 0) out += format::Sprintf(" at %d %%", p.scale_percent);
  if (p.width_mm > 0 && p.height_mm > 0) {
    out += " of a printable " + format::TrimmedDecimal(p.width_mm, 6) + " × " +
           format::TrimmedDecimal(p.height_mm, 6) + " mm";
  }
  if (p.paper) out += ", on the roll the job named";
  if (p.turned) out += ", paper turned";
  return out;
}

std::optional<std::uint32_t> JobNumber(std::string_view id) {
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), v);
  // The whole text must be a number that fits 32 bits. "12a" stops early, "-1" and "" do not
  // parse, and 4294967296 is out of range; all of them give nullopt.
  if (id.empty() || ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
  return v;
}

}  // namespace

printer::Status SpoolerQueue::Status() const {
  printer::Status s;
  bool stops = false;
  for (const StatusBit& b : kPrinterBits) {
    if ((status_bits & b.bit) == 0) continue;
    AddOnce(s.reasons, b.reason);
    stops = stops || b.stops;
  }
  // A stopping condition outranks the busy bits. 0x410 is stopped with "media-empty", whereas
  // 0x420 is processing with "media-needed", because 0x20 is only a warning.
  if (stops) {
    s.state = PrinterState::kStopped;
  } else {
    s.state = (status_bits & kBusyBits) != 0 ? PrinterState::kProcessing : PrinterState::kIdle;
  }
  if (s.reasons.empty()) s.reasons = {"none"};
  // Follows the work-offline attribute alone, so a printer stopped by a status bit can still
  // report that it accepts jobs.
  s.accepting_jobs = (attributes & kAttributeWorkOffline) == 0;
  s.model = driver;
  for (const SpoolerForm& f : forms) {
    s.capabilities.media.push_back(
        devices::Media{.name = f.name, .width_mm = f.width_mm, .height_mm = f.height_mm});
    // These are the names that SpoolerPaperFor matches first, so a job that names one of them
    // selects that form directly if its index is positive.
    s.capabilities.media_supported.push_back(f.name);
  }
  return s;
}

// Several bits can be set at once, so the order of the tests decides. Cancellation and errors come
// first, then whatever blocks the job, then completion ahead of printing: 0x50 is stopped with
// "media-empty" although 0x10 is set, and 0x90 is completed. Zero means pending.
std::pair<JobState, std::vector<std::string>> SpoolerJobState(std::uint32_t bits) {
  if ((bits & 0x104) != 0) return {JobState::kCanceled, {"job-canceled-by-user"}};
  if ((bits & 0x2) != 0) return {JobState::kAborted, {"job-completed-with-errors"}};
  if ((bits & (0x40 | 0x20 | 0x200 | 0x400)) != 0) {
    std::vector<std::string> reasons;
    if ((bits & 0x40) != 0) AddOnce(reasons, "media-empty");
    if ((bits & 0x20) != 0) AddOnce(reasons, "offline");
    if ((bits & 0x200) != 0) AddOnce(reasons, "other");
    if ((bits & 0x400) != 0) AddOnce(reasons, "other");
    return {JobState::kStopped, reasons};
  }
  if ((bits & 0x1) != 0) return {JobState::kHeld, {"job-hold-until-specified"}};
  if ((bits & 0x1080) != 0) return {JobState::kCompleted, {"none"}};
  if ((bits & 0x10) != 0) return {JobState::kProcessing, {"job-printing"}};
  if ((bits & 0x4008) != 0) return {JobState::kProcessing, {"job-incoming"}};
  return {JobState::kPending, {"none"}};
}

// Returns an error in every case, so NewSpooler works here only when an option supplies the
// access.
errs::Result<std::shared_ptr<SpoolerAccess>> SystemSpoolerAccess() {
  return errs::Fail(
      errs::Errorf("%w: a spooler queue is addressed by name through winspool.drv, which exists "
                   "only on Windows; on this platform a local queue is reached through CUPS",
                   kErrNotSupported));
}

std::optional<SpoolerPaper> SpoolerPaperFor(std::string_view media,
                                            const std::vector<SpoolerForm>& forms) {
  // An exact name wins over any comparison of sizes. A form without a positive index is passed
  // over, as the index is part of what the result states.
  if (!media.empty()) {
    for (const SpoolerForm& f : forms) {
      if (f.name == media && f.index > 0) {
        return SpoolerPaper{.form_name = f.name,
                            .index = f.index,
                            .width_mm = f.width_mm,
                            .height_mm = f.height_mm};
      }
    }
  }
  // Without a matching name, only a media name that states its own size can still find a form.
  const std::optional<SizeMM> want = SelfDescribingSize(media);
  if (!want) return std::nullopt;
  const SpoolerForm* best = nullptr;
  double best_diff = 0;
  for (const SpoolerForm& f : forms) {
    if (f.width_mm <= 0 || f.height_mm <= 0 || f.index <= 0) continue;
    const std::optional<double> diff = Fits(want->width, want->height, f.width_mm, f.height_mm);
    // Takes the closest form, and the earlier one on a tie. For 100 × 150, a form of 100 × 150.2
    // (0.2) beats one of 100.5 × 150 (0.5). best_diff means nothing until best is set, hence the
    // null test first.
    if (diff && (best == nullptr || *diff < best_diff)) {
      best = &f;
      best_diff = *diff;
    }
  }
  if (best == nullptr) return std::nullopt;
  return SpoolerPaper{.form_name = best->name,
                      .index = best->index,
                      .width_mm = best->width_mm,
                      .height_mm = best->height_mm};
}

// Covers jobs for which no form is stated. It objects only when both sizes are known and differ; a
// job without media, a name without a size or a queue without a known paper passes.
errs::Result<void> SpoolerPaperAgrees(std::string_view dev_mode, std::string_view media,
                                      DevicePaper paper) {
  if (media.empty()) return {};
  const std::optional<SizeMM> want = SelfDescribingSize(media);
  if (!want) return {};
  // The paper passed in takes precedence; the size stored in the device mode record is used only
  // when that one is incomplete.
  if (paper.width_mm <= 0 || paper.height_mm <= 0) {
    const std::optional<DevicePaper> stored = DevModePaper(dev_mode);
    if (!stored) return {};
    paper = *stored;
  }
  // Tests whether Fits returned a value, not the value itself, so an exact match with a difference
  // of 0 counts as a fit.
  if (Fits(want->width, want->height, paper.width_mm, paper.height_mm)) return {};
  return errs::Fail(errs::Errorf(
      "%w: the job asks for %s, this queue offers no form that size, and it is set to %g × %g mm; "
      "the label would come out on the roll the queue is set to",
      kErrJobRejected, media, paper.width_mm, paper.height_mm));
}

Spooler::Spooler(devices::Descriptor descriptor, SpoolerSettings settings)
    : descriptor_(std::move(descriptor)),
      queue_(descriptor_.address),
      settings_(std::move(settings)) {}

errs::Result<std::unique_ptr<Spooler>> NewSpooler(std::vector<SpoolerOption> options,
                                                  devices::Descriptor descriptor) {
  KV_TRY(CheckPrinterDescriptor(descriptor, "no queue name"));
  SpoolerSettings settings{
      .access = nullptr, .paint_pdf = nullptr, .timeout = kSpoolerTimeout, .output_file = {}};
  // Options run over the defaults, and the checks follow afterwards because an option may supply
  // the access or the painter. Null options are skipped.
  for (const SpoolerOption& option : options) {
    if (option) option(settings);
  }
  if (!settings.access) {
    KV_ASSIGN_OR_RETURN(settings.access, SystemSpoolerAccess());
  }
  if (!settings.paint_pdf) {
    return errs::Fail(errs::Errorf("%w: a spooler queue draws PDFs, and no painter was given",
                                   devices::kErrInvalidDescriptor));
  }
  return std::make_unique<Spooler>(std::move(descriptor), std::move(settings));
}

errs::Result<printer::Status> Spooler::Status(const ctx::Context& c) {
  KV_ASSIGN_OR_RETURN(
      const SpoolerQueue queue,
      Guarded<SpoolerQueue>(guard_, c, settings_.timeout, [this](const ctx::Context& inner) {
        return settings_.access->Inspect(inner, queue_);
      }));
  return queue.Status();
}

// Succeeds whenever the queue can be inspected, even if the printer is stopped; the state itself
// is not judged here.
errs::Result<void> Spooler::Probe(const ctx::Context& c) {
  auto status = Status(c);
  if (!status) return errs::Fail(status.error());
  return {};
}

errs::Result<JobStatus> Spooler::Submit(const ctx::Context& c, const printer::Job& job) {
  KV_TRY(job.Validate());
  KV_ASSIGN_OR_RETURN(printer::Job prepared, job.Prepared());
  KV_ASSIGN_OR_RETURN(JobStatus status,
                      Guarded<JobStatus>(guard_, c, settings_.timeout,
                                         [this, prepared = std::move(prepared)](
                                             const ctx::Context& inner) -> errs::Result<JobStatus> {
                                           return Send(inner, prepared);
                                         }));
  // Reached only when the guarded call succeeded. Job does not know an id from an attempt that
  // ended in an error.
  Remember(status);
  return status;
}

errs::Result<JobStatus> Spooler::Send(const ctx::Context& c, const printer::Job& job) {
  // Asks the access object directly, since Send already runs inside the guard that Status would
  // enter.
  KV_ASSIGN_OR_RETURN(const SpoolerQueue queue, settings_.access->Inspect(c, queue_));
  if (errs::Error err = queue.Status().Err()) return errs::Fail(err);
  if (queue.port == kPortPrompt && settings_.output_file.empty()) {
    return errs::Fail(errs::Errorf(
        "%w: %q asks a person where to save the file, and nothing here can answer that "
        "dialogue; name a destination or choose a queue that prints",
        kErrJobRejected, queue_));
  }
  const bool draw = IsPDF(job.document);
  // Only a queue that spools XPS is checked for this; on any other queue, bytes that are not a PDF
  // go through unexamined.
  if (!draw && queue.spool == kSpoolXPS && !IsZIP(job.document)) {
    return errs::Fail(errs::Errorf(
        "%w: this queue's driver renders XPS, and the document is neither an XPS package nor "
        "something this build can draw; handing it over spools a job that reports success and "
        "prints nothing",
        kErrJobRejected));
  }
  SpoolerDocument document{.name = job.name,
                           .copies = job.copies,
                           .scaling = job.scaling,
                           .output_file = settings_.output_file,
                           .pages = {},
                           .bytes = job.document,
                           .paper = {},
                           .state_paper = false};
  if (draw) {
    // Only a drawn document can have its form chosen here. Raw bytes go on to the check below, as
    // does a PDF for which no form was found.
    if (auto paper = SpoolerPaperFor(job.media, queue.forms)) {
      document.paper = std::move(*paper);
      document.state_paper = true;
    }
  }
  if (!document.state_paper) KV_TRY(SpoolerPaperAgrees(queue.dev_mode, job.media, queue.paper));

  // Declared outside the block so that the lock lasts until Send returns. Inside it, the gate
  // would open before Print, and two drawings could overlap.
  std::optional<sync::ScopedLock<contextlock::Mutex>> gate;
  if (draw) {
    KV_TRY(SpoolerGate().LockContext(c));
    // Takes over the lock just acquired, so every later return releases it. Nothing may return
    // between these two lines.
    gate.emplace(SpoolerGate(), sync::kAdoptLock);
    // The wait for the gate may have used up the caller's time, in which case painting would be
    // wasted.
    if (errs::Error err = c.Err()) return errs::Fail(err);
    auto pages = settings_.paint_pdf(c, job.document);
    if (!pages) return errs::Fail(errs::Errorf("%w: %v", kErrJobRejected, pages.error().Message()));
    document.pages = std::move(*pages);
    // A drawn document carries its pages only; the painter has already read the PDF from job.
    document.bytes.clear();
  }
  // The last chance to give up before the document is handed to the spooler, for raw and drawn
  // documents alike.
  if (errs::Error err = c.Err()) return errs::Fail(err);
  KV_ASSIGN_OR_RETURN(const SpoolerPrinted printed, settings_.access->Print(c, queue_, document));
  return JobStatus{.id = format::Sprintf("%d", printed.job),
                   .state = JobState::kPending,
                   .reasons = {"none"},
                   .message = SpooledMessage(!draw, queue_, printed.placement),
                   .attempts = 1};
}

errs::Result<JobStatus> Spooler::Job(const ctx::Context& c, const std::string& id) {
  // Looks in memory first, so the spooler is never asked about a job that this object did not
  // submit or has since dropped.
  std::optional<JobStatus> known = Recall(id);
  if (!known) {
    return errs::Fail(errs::Errorf("%w: no job %q on %s", kErrNotSupported, id, queue_));
  }
  const std::optional<std::uint32_t> number = JobNumber(id);
  if (!number) {
    return errs::Fail(errs::Errorf("%w: %q is not a spooler job number", kErrNotSupported, id));
  }
  KV_ASSIGN_OR_RETURN(const SpoolerAnswer answer,
                      Guarded<SpoolerAnswer>(guard_, c, settings_.timeout,
                                             [this, n = *number](const ctx::Context& inner) {
                                               return settings_.access->JobStatus(inner, queue_, n);
                                             }));
  // A job the spooler no longer lists is taken as completed, and the reason says that nothing
  // confirmed it.
  if (!answer.present) {
    known->state = JobState::kCompleted;
    known->reasons = {"delivered-unconfirmed"};
    known->message = "the spooler no longer holds this job";
    return *known;
  }
  auto [state, reasons] = SpoolerJobState(answer.status);
  // Changes a copy: id, message and attempts stay as they were on submission, and the remembered
  // entry is not updated, so the next call asks the spooler again.
  known->state = state;
  known->reasons = std::move(reasons);
  return *known;
}

void Spooler::Remember(const JobStatus& status) {
  sync::MutexLock lock(mu_);
  // A job number that comes round again replaces its status but keeps its place in order_. Queued
  // twice, its older entry would later erase the newer status.
  if (jobs_.insert_or_assign(status.id, status).second) order_.push_back(status.id);
  // Drops the oldest entries first, and from both containers, so that they hold the same ids. Job
  // then treats a dropped id as unknown.
  while (order_.size() > kSpoolerJobsKept) {
    jobs_.erase(order_.front());
    order_.pop_front();
  }
}

std::optional<JobStatus> Spooler::Recall(const std::string& id) {
  sync::MutexLock lock(mu_);
  const auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  // Returns a copy, so mu_ is free again before Job goes to the spooler.
  return it->second;
}

}  // namespace kalvento::devices::printer
