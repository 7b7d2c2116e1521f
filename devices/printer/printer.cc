/*
 * Checks and completes print jobs, and reads printer reasons and media keywords. Validate checks
 * without changing anything; Prepared fills in defaults and fits the document without checking, so
 * Validate has to come first. Fitting takes the paper size from the media keyword, converts it to
 * points and calls the fitter the job carries. Reasons are read in two ways: Status::Err looks for
 * certain keywords in list order to choose a failure, while RemedyFor ranks them by severity
 * suffix, and Err turns to that ranking last.
 */
#include "devices/printer/printer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "internal/platform/enumtable/enumtable.h"
#include "internal/platform/format/format.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::devices::printer {
namespace {

// RemedyFor compares reason for equality with the lower-case keyword SplitSeverity leaves, so a
// row with capitals would not match.
struct RemedyRow {
  std::string_view reason;
  std::string_view key;
};

// Printer-state reason keywords (lower case, without severity) and what the
// operator has to do about them. The last row is the slot status of DYMO
// label printers.
constexpr std::array<RemedyRow, 14> kRemedies{{
    {"media-empty", "out_of_paper"},
    {"media-needed", "out_of_paper"},
    {"media-jam", "media_jam"},
    {"jam", "media_jam"},
    {"cover-open", "cover_open"},
    {"door-open", "cover_open"},
    {"interlock-open", "cover_open"},
    {"offline", "offline"},
    {"shutdown", "offline"},
    {"connecting-to-device", "offline"},
    {"marker-supply-empty", "ink_empty"},
    {"toner-empty", "ink_empty"},
    {"developer-empty", "ink_empty"},
    {"com.dymo.slot-status", "label_slot"},
}};

constexpr auto kJobStates = enumtable::Of<JobState>({
    {JobState::kUnknown, "unknown"},
    {JobState::kPending, "pending"},
    {JobState::kHeld, "held"},
    {JobState::kProcessing, "processing"},
    {JobState::kStopped, "stopped"},
    {JobState::kCompleted, "completed"},
    {JobState::kCanceled, "canceled"},
    {JobState::kAborted, "aborted"},
});

constexpr auto kPrinterStates = enumtable::Of<PrinterState>({
    {PrinterState::kUnknown, "unknown"},
    {PrinterState::kIdle, "idle"},
    {PrinterState::kProcessing, "processing"},
    {PrinterState::kStopped, "stopped"},
});

// The key of a reason without a row in kRemedies, so that such a reason is still reported.
constexpr std::string_view kUnnamedRemedy = "unnamed";
// Has to equal the number SplitSeverity gives for "-error": Remedy::stops depends on it, and
// through that Status::Err.
constexpr int kErrorSeverity = 3;

std::string Lower(std::string_view text) { return textfold::Lower(text); }

// The reason in lower case without its severity suffix, and the severity:
// "-error" 3, "-warning" 2, "-report" 1, none 0. A reason that is only the
// suffix has none.
std::pair<std::string, int> SplitSeverity(std::string_view reason) {
  std::string lower = Lower(reason);
  constexpr std::array<std::pair<std::string_view, int>, 3> kSuffixes{
      {{"-error", 3}, {"-warning", 2}, {"-report", 1}}};
  // At most one suffix is cut: "cover-open-error" gives "cover-open" and 3.
  for (const auto& [suffix, severity] : kSuffixes) {
    if (lower.size() > suffix.size() && lower.ends_with(suffix)) {
      lower.resize(lower.size() - suffix.size());
      return {std::move(lower), severity};
    }
  }
  return {std::move(lower), 0};
}

// The reason is the keyword (case ignored) or the keyword followed by "-"
// and anything.
bool HasReason(std::string_view reason, std::string_view keyword) {
  const std::string lower = Lower(reason);
  if (lower == keyword) return true;
  // The "-" has to follow at once, so "offline" covers "offline-report" but not "offlines".
  return lower.size() > keyword.size() && lower.starts_with(keyword) &&
         lower[keyword.size()] == '-';
}

bool HasAnyReason(std::string_view reason, std::initializer_list<std::string_view> keywords) {
  for (std::string_view k : keywords) {
    if (HasReason(reason, k)) return true;
  }
  return false;
}

std::optional<double> PositiveNumber(std::string_view text) {
  double value = 0;
  // from_chars ignores the locale and takes no leading space or plus sign. Comparing end with the
  // end of the text rejects leftovers: "8.5" passes, "8.5x" does not.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // "inf" reads as a number but names no paper.
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

// The media size in points, when the keyword names one.
std::optional<SizeMM> MediaSizePoints(std::string_view keyword) {
  const std::optional<SizeMM> mm = SelfDescribingSize(keyword);
  if (!mm) return std::nullopt;
  // "oe_label_89x36mm" gives about 252.3 by 102.0 points, the unit the fitter takes.
  const SizeMM pt{mm->width * kPointsPerMM, mm->height * kPointsPerMM};
  if (!(pt.width > 0 && pt.height > 0)) return std::nullopt;
  return pt;
}

std::string JoinReasons(const std::vector<std::string>& reasons) {
  std::string out;
  for (const std::string& r : reasons) {
    if (!out.empty()) out += ", ";
    out += r;
  }
  return out;
}

// Fits the job's document to its media in place (documents run to 50 MiB,
// so the job is not copied again); see Job::Fitted.
errs::Result<void> FitDocument(Job& job) {
  // A job that needs no fitting succeeds with its document as it is. The fitter is looked for
  // after these tests, so a job with the fit enabled but no size in its media keyword passes even
  // without one.
  if (!job.fit.enabled || job.document.size() <= 7 || !job.document.starts_with("%PDF-")) return {};
  const std::optional<SizeMM> size = MediaSizePoints(job.media);
  if (!size) return {};
  if (!job.fit.fitter) {
    return errs::Fail(
        errs::Errorf("%w: the document is to be fitted, and no fitter was given", kErrInvalidJob));
  }
  // The fitter reads a view of the document, so its result is held apart and replaces the document
  // after the call has returned.
  KV_ASSIGN_OR_RETURN(std::optional<std::string> fitted,
                      job.fit.fitter(job.document, size->width, size->height, job.fit.min_scale));
  if (fitted) job.document = std::move(*fitted);
  return {};
}

}  // namespace

errs::Result<void> Job::Validate() const {
  if (document.empty()) return errs::Fail(errs::Errorf("%w: no document", kErrInvalidJob));
  // Zero copies pass, since Prepared turns them into one.
  if (copies < 0) return errs::Fail(errs::Errorf("%w: %d copies", kErrInvalidJob, copies));
  if (copies > kMaxCopies) {
    return errs::Fail(
        errs::Errorf("%w: %d copies, limit is %d", kErrInvalidJob, copies, kMaxCopies));
  }
  // Both size limits are inclusive: 100 and 52428800 bytes pass.
  if (document.size() < kMinDocumentBytes) {
    return errs::Fail(
        errs::Errorf("%w: document is %d bytes, which is a truncated upload rather than a document",
                     kErrInvalidJob, document.size()));
  }
  if (document.size() > kMaxDocumentBytes) {
    return errs::Fail(errs::Errorf("%w: document is %d bytes, limit is %d", kErrInvalidJob,
                                   document.size(), kMaxDocumentBytes));
  }
  return {};
}

errs::Result<Job> Job::Prepared() const {
  // Works on a copy, so the caller's job stays as it is even when the fit fails. A negative number
  // of copies is left for Validate to refuse.
  Job out = *this;
  if (out.name.empty()) out.name = kDefaultJobName;
  if (out.format.empty()) out.format = kDefaultFormat;
  if (out.copies == 0) out.copies = 1;
  KV_TRY(FitDocument(out));
  return out;
}

errs::Result<Job> Job::Fitted() const {
  Job out = *this;
  KV_TRY(FitDocument(out));
  return out;
}

std::string String(JobState state) { return std::string(kJobStates.NameOr(state, "unknown")); }

bool Terminal(JobState state) {
  return state == JobState::kCompleted || state == JobState::kCanceled ||
         state == JobState::kAborted;
}

std::string String(PrinterState state) {
  return std::string(kPrinterStates.NameOr(state, "unknown"));
}

// The first hit wins, from the specific to the general: the reasons, whether jobs are accepted,
// the state, then the remedy. A stopped printer that lists "media-empty" therefore reports out of
// paper, not stopped.
errs::Error Status::Err() const {
  for (const std::string& r : reasons) {
    // Severity plays no part here: "media-empty-warning" counts as out of paper.
    // {"offline-report", "media-empty-error"} gives offline, because the first reason is tried
    // against both groups before the second is read.
    if (HasAnyReason(r, {"media-empty", "media-needed"})) {
      return errs::Errorf("%w (%s)", kErrOutOfPaper, r);
    }
    if (HasAnyReason(r, {"shutdown", "offline", "connecting-to-device"})) {
      return errs::Errorf("%w (%s)", kErrOffline, r);
    }
  }
  if (!accepting_jobs) return errs::Errorf("%w: not accepting jobs", kErrOffline);
  if (state == PrinterState::kStopped) {
    return errs::Errorf("%w (%s)", kErrStopped, JoinReasons(reasons));
  }
  // Catches a printer that accepts jobs and is not in the stopped state but reports, say,
  // "cover-open-error". The type is written printer::Remedy because inside Status the plain name
  // finds the method.
  if (const std::optional<printer::Remedy> remedy = Remedy(); remedy && remedy->stops) {
    return errs::Errorf("%w (%s)", kErrStopped, remedy->reason);
  }
  return {};
}

std::optional<Remedy> Status::Remedy() const { return RemedyFor(reasons); }

std::optional<Remedy> RemedyFor(std::span<const std::string> reasons) {
  std::optional<printer::Remedy> best;
  int best_severity = 0;
  for (const std::string& raw : reasons) {
    const std::string_view reason = textfold::TrimSpace(raw);
    if (reason.empty() || Lower(reason) == "none") continue;
    auto [keyword, severity] = SplitSeverity(reason);
    // An equal severity does not replace the earlier reason: {"toner-empty-warning",
    // "cover-open-error", "media-jam-error"} gives "cover_open". Testing best first lets a reason
    // of severity 0 be taken when nothing has been found yet.
    if (best && severity <= best_severity) continue;
    std::string_view key = kUnnamedRemedy;
    // Unlike HasReason, this takes no longer forms: "media-empty-tray-error" leaves
    // "media-empty-tray", which has no row and becomes "unnamed".
    for (const RemedyRow& row : kRemedies) {
      if (row.reason == keyword) {
        key = row.key;
        break;
      }
    }
    best = printer::Remedy{.key = std::string(key),
                           .reason = std::string(reason),
                           .stops = severity == kErrorSeverity};
    best_severity = severity;
  }
  return best;
}

std::optional<SizeMM> SelfDescribingSize(std::string_view keyword) {
  const std::string lower = Lower(textfold::TrimSpace(keyword));
  // The last underscore counts, since the name before the size may hold others:
  // "na_letter_8.5x11in" leaves "8.5x11in", which gives 215.9 by 279.4 mm.
  const std::size_t underscore = lower.rfind('_');
  if (underscore == std::string::npos) return std::nullopt;
  std::string_view tail = std::string_view(lower).substr(underscore + 1);
  double factor = 0;
  if (tail.ends_with("mm")) {
    factor = 1;
  } else if (tail.ends_with("in")) {
    factor = 25.4;
  } else {
    return std::nullopt;
  }
  tail.remove_suffix(2);
  // Splits at the first "x"; in "10x20x30mm" the height would be "20x30", which is no number, so
  // no size is given.
  const std::size_t x = tail.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const std::optional<double> width = PositiveNumber(tail.substr(0, x));
  const std::optional<double> height = PositiveNumber(tail.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return SizeMM{*width * factor, *height * factor};
}

devices::Media ParseMedia(std::string_view keyword) {
  devices::Media media{.name = std::string(textfold::TrimSpace(keyword))};
  if (const std::optional<SizeMM> size = SelfDescribingSize(keyword)) {
    media.width_mm = size->width;
    media.height_mm = size->height;
  }
  return media;
}

std::vector<devices::Media> MediaOptions(std::span<const std::string> keywords) {
  std::vector<devices::Media> out;
  out.reserve(keywords.size());
  for (const std::string& k : keywords) out.push_back(ParseMedia(k));
  return out;
}

// The cause is a member because Causes hands out a span over it, which is valid as long as this
// error lives.
PaperMismatchError::PaperMismatchError(std::string media, double expected_width_mm,
                                       double expected_height_mm, double actual_width_mm,
                                       double actual_height_mm)
    : media_(std::move(media)),
      expected_width_mm_(expected_width_mm),
      expected_height_mm_(expected_height_mm),
      actual_width_mm_(actual_width_mm),
      actual_height_mm_(actual_height_mm),
      cause_(kErrJobRejected) {}

std::string PaperMismatchError::Message() const {
  return format::Sprintf("printer: paper %q requires %g x %g mm; device reports %g x %g mm", media_,
                         expected_width_mm_, expected_height_mm_, actual_width_mm_,
                         actual_height_mm_);
}

errs::Error NewPaperMismatch(std::string media, double expected_width_mm, double expected_height_mm,
                             double actual_width_mm, double actual_height_mm) {
  return errs::Error(std::make_shared<const PaperMismatchError>(
      std::move(media), expected_width_mm, expected_height_mm, actual_width_mm, actual_height_mm));
}

errs::Result<void> CheckPrinterDescriptor(const devices::Descriptor& descriptor,
                                          std::string_view no_address) {
  // The descriptor's own check comes first, so its failure hides a wrong kind or a missing
  // address.
  KV_TRY(descriptor.Validate());
  if (descriptor.kind != devices::Kind::kPrinter) {
    return errs::Fail(errs::Errorf("%w: %s is not a printer", devices::kErrInvalidDescriptor,
                                   devices::String(descriptor.kind)));
  }
  if (descriptor.address.empty()) {
    return errs::Fail(errs::Errorf("%w: %s", devices::kErrInvalidDescriptor, no_address));
  }
  return {};
}

std::string ShortHash(std::string_view text) {
  const std::string digest = ossl::SHA256(text);
  std::string out;
  // Six bytes give twelve digits, and another count would change the ids built on them. The width
  // of 2 keeps a leading zero; the cast keeps bytes from 0x80 up from turning negative where char
  // is signed.
  for (int i = 0; i < 6; ++i) out += format::Sprintf("%02x", static_cast<unsigned char>(digest[i]));
  return out;
}

errs::Error SleepContext(const ctx::Context& c, std::chrono::nanoseconds d) {
  // Returns before c is looked at, so a wait of zero gives no failure even when c has ended.
  if (d <= std::chrono::nanoseconds::zero()) return {};
  return ctx::Sleep(c, d);
}

}  // namespace kalvento::devices::printer
