#pragma once

// The one contract every printer driver speaks (IPP, raw socket, spooler,
// the simulated printer) and the retrying queue that wraps them: the job a
// driver takes, the job and printer statuses it reports, the failures it
// raises, the validation and preparation every driver applies before
// sending, and the reading of printer-state reasons into failures and into
// remedies the application reports.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/devices.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::devices::printer {

// The contract's failures; callers test them by identity through wrapping.
inline const errs::Error kErrInvalidJob = errs::New("printer: invalid job");
inline const errs::Error kErrOutOfPaper = errs::New("printer: out of paper");
inline const errs::Error kErrOffline = errs::New("printer: offline");
inline const errs::Error kErrStopped = errs::New("printer: stopped");
inline const errs::Error kErrJobRejected = errs::New("printer: job rejected");
inline const errs::Error kErrNotSupported = errs::New("printer: not supported by this printer");

// Job limits.
inline constexpr int kMaxCopies = 20;
// A shorter document is a truncated upload rather than a document.
inline constexpr std::size_t kMinDocumentBytes = 100;
inline constexpr std::size_t kMaxDocumentBytes = 52428800;  // 50 MiB

inline constexpr std::string_view kDefaultJobName = "Kalvento";
inline constexpr std::string_view kDefaultFormat = "application/octet-stream";

// Points per millimetre (72 points to the inch).
inline constexpr double kPointsPerMM = 2.8346456692913384;

enum class Orientation : int { kDefault = 0, kPortrait = 1, kLandscape = 2 };
enum class Scaling : std::uint8_t { kNotRequested = 0, kNone = 1, kFit = 2, kAutoFit = 3 };

// Fits a PDF to media of the given width and height in points, scaling it
// no further down than min_scale (0 or less: no floor). Gives the fitted
// bytes, nothing for a document it cannot rewrite (which then goes to the
// printer as it came), or the failure that refuses the job (the legibility
// floor). The composition root hands the documents' PDF toolkit.
using DocumentFitter = std::function<errs::Result<std::optional<std::string>>(
    std::string_view document, double width_pt, double height_pt, double min_scale)>;

struct FitPolicy {
  bool enabled = false;
  // The smallest scale the fit may apply; 0 or less: no floor.
  double min_scale = 0;
  // Required when enabled.
  DocumentFitter fitter{};
};

struct Job {
  std::string name{};      // empty: "Kalvento"
  std::string document{};  // the bytes to print
  std::string format{};    // media type; empty: "application/octet-stream"
  int copies = 0;          // 0 to 20; 0 means 1
  std::string media{};     // media keyword asked for; empty: none
  bool duplex = false;     // two-sided along the long edge
  Orientation orientation = Orientation::kDefault;
  Scaling scaling = Scaling::kNotRequested;
  FitPolicy fit{};

  // The document, then the copies, then the document's size; failures wrap
  // kErrInvalidJob.
  errs::Result<void> Validate() const;
  // Defaults filled in (name, format, one copy), then Fitted.
  errs::Result<Job> Prepared() const;
  // The document fitted to the job's media when the fit is enabled, the
  // document is a PDF and the media keyword carries a size. A document the
  // fitter cannot rewrite goes out unchanged; any other failure of the fit
  // (the legibility floor) refuses the job, and so does a fit enabled
  // without a fitter (wrapping kErrInvalidJob).
  errs::Result<Job> Fitted() const;
};

enum class JobState : int {
  kUnknown = 0,
  kPending = 1,
  kHeld = 2,
  kProcessing = 3,
  kStopped = 4,
  kCompleted = 5,
  kCanceled = 6,
  kAborted = 7,
};
// "pending" ... "aborted"; "unknown" for 0 and any other value.
std::string String(JobState state);
// Completed, canceled and aborted jobs change no more.
bool Terminal(JobState state);

struct JobStatus {
  std::string id{};  // under which Job finds the job again
  JobState state = JobState::kUnknown;
  std::vector<std::string> reasons{};
  std::string message{};
  int attempts = 0;          // submissions made; counted by the retrying queue
  std::string last_error{};  // text of the last failed submission

  friend bool operator==(const JobStatus&, const JobStatus&) = default;
};

enum class PrinterState : int { kUnknown = 0, kIdle = 1, kProcessing = 2, kStopped = 3 };
// "idle", "processing", "stopped"; "unknown" for 0 and any other value.
std::string String(PrinterState state);

struct Capabilities {
  std::vector<devices::Media> media{};  // each supported keyword with its size
  std::vector<std::string> media_supported{};
  std::string media_default{};
  std::vector<std::string> media_ready{};
  std::vector<std::string> scaling_supported{};

  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

struct Remedy {
  std::string key{};     // the remedy key of the reason, or "unnamed"
  std::string reason{};  // as reported, trimmed, severity suffix kept
  bool stops = false;    // the reason carries the error severity

  friend bool operator==(const Remedy&, const Remedy&) = default;
};

struct Status {
  PrinterState state = PrinterState::kUnknown;
  std::vector<std::string> reasons{};
  bool accepting_jobs = false;
  std::string model{};
  Capabilities capabilities{};

  // The failure the reasons and the state amount to: out of paper, offline
  // or stopped; the absent error for a printer that can print.
  errs::Error Err() const;
  // RemedyFor over the reasons.
  std::optional<printer::Remedy> Remedy() const;

  friend bool operator==(const Status&, const Status&) = default;
};

// The most pressing of the reasons: the first one of the highest severity
// ("-error" over "-warning" over "-report" over none), "none" and blanks
// skipped; nothing when no reason is left.
std::optional<Remedy> RemedyFor(std::span<const std::string> reasons);

// The size a media keyword names after its last "_" ("210x297mm",
// "8.5x11in"), in millimetres; nothing when it names none.
struct SizeMM {
  double width = 0;
  double height = 0;
};
std::optional<SizeMM> SelfDescribingSize(std::string_view keyword);
// The keyword trimmed (case kept) with the size it names, or 0 by 0.
devices::Media ParseMedia(std::string_view keyword);
// ParseMedia of each keyword, in order.
std::vector<devices::Media> MediaOptions(std::span<const std::string> keywords);

// A driver that can measure the loaded paper reports with this that it
// differs from the job's media. It tests as kErrJobRejected.
class PaperMismatchError final : public errs::Node {
 public:
  PaperMismatchError(std::string media, double expected_width_mm, double expected_height_mm,
                     double actual_width_mm, double actual_height_mm);

  const std::string& media() const { return media_; }
  double expected_width_mm() const { return expected_width_mm_; }
  double expected_height_mm() const { return expected_height_mm_; }
  double actual_width_mm() const { return actual_width_mm_; }
  double actual_height_mm() const { return actual_height_mm_; }

  // printer: paper "oe_label_89x36mm" requires 89 x 36 mm; device reports 62 x 29 mm
  std::string Message() const override;
  std::span<const errs::Error> Causes() const override { return {&cause_, 1}; }

 private:
  std::string media_;
  double expected_width_mm_;
  double expected_height_mm_;
  double actual_width_mm_;
  double actual_height_mm_;
  errs::Error cause_;
};

errs::Error NewPaperMismatch(std::string media, double expected_width_mm, double expected_height_mm,
                             double actual_width_mm, double actual_height_mm);

class Printer {
 public:
  virtual ~Printer() = default;
  // Releases what the driver holds.
  virtual errs::Result<void> Close() = 0;
  virtual devices::Descriptor Descriptor() const = 0;
  // The current status of a job by the id Submit gave; an id the printer
  // does not know fails wrapping kErrNotSupported.
  virtual errs::Result<JobStatus> Job(const ctx::Context& c, const std::string& id) = 0;
  // No failure when the printer is reachable and takes jobs.
  virtual errs::Result<void> Probe(const ctx::Context& c) = 0;
  virtual errs::Result<printer::Status> Status(const ctx::Context& c) = 0;
  // Validates, prepares and sends the job. A failure means the job was not
  // taken.
  virtual errs::Result<JobStatus> Submit(const ctx::Context& c, const printer::Job& job) = 0;
};

// The checks every driver makes of the descriptor it is opened with: valid,
// of a printer, with an address; `no_address` is the detail for a missing
// address ("no address", "no queue name"). Failures wrap
// devices::kErrInvalidDescriptor.
errs::Result<void> CheckPrinterDescriptor(const devices::Descriptor& descriptor,
                                          std::string_view no_address);

// The first 12 lower-case hexadecimal digits of the SHA-256 of the text: the
// short hash that makes device ids stable.
std::string ShortHash(std::string_view text);

// Waits d or until c ends, giving c's failure then; a duration of 0 or less
// returns at once without a failure.
using Sleeper = std::function<errs::Error(const ctx::Context& c, std::chrono::nanoseconds d)>;
errs::Error SleepContext(const ctx::Context& c, std::chrono::nanoseconds d);

}  // namespace kalvento::devices::printer
