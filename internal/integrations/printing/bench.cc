/*
 * Connects the print client to the printer drivers: it opens printers by name, turns a device job
 * into a driver job, reads job states back and lists printers with their capabilities.
 * Submissions, polls, fault explanations and listing probes get their driver through PrinterFor,
 * which caches it and lets one caller open a name while others wait on a Signal. The cache and the
 * table of running resolutions share one mutex, which is not held during calls to the opener or a
 * driver. Submission failures pass through TransportFailure, whose mark decides whether the client
 * submits again, and then mostly through Explain, which adds what the printer reports.
 */
#include "internal/integrations/printing/bench.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "devices/printer/cups.h"
#include "devices/printer/ipp_codec.h"
#include "internal/documents/pdf/fit.h"
#include "internal/domain/printing/error.h"
#include "internal/kernel/apperr/codes.h"
#include "internal/platform/ctx/wait.h"
#include "internal/platform/httpx/server_stream.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::printing {
namespace {

namespace printer = devices::printer;
namespace printclient = integrations::printclient;
using domain::printing::DeviceJob;
using domain::stations::PaperSize;
using domain::stations::PrintOrientation;
using domain::stations::PrintScale;

constexpr apperr::Code kPaperUnavailable = "print.paper_unavailable";
constexpr apperr::Code kPaperMismatch = "print.paper_mismatch";
constexpr apperr::Code kPaperUnconfirmed = "print.paper_unconfirmed";

// Returned as a shared pointer so that the caller can fill in details before it becomes an
// errs::Error.
std::shared_ptr<domain::printing::Error> NewFault(apperr::Code code) {
  auto fault = std::make_shared<domain::printing::Error>();
  fault->code = code;
  return fault;
}

// The printer's default, like a value outside the enumeration, requests no scaling. Leaving out a
// default label lets the compiler warn when a new scale is not mapped.
printer::Scaling ScalingOf(PrintScale scale) {
  switch (scale) {
    case PrintScale::kNoScale:
      return printer::Scaling::kNone;
    case PrintScale::kFit:
      return printer::Scaling::kFit;
    case PrintScale::kShrink:
      return printer::Scaling::kAutoFit;
    case PrintScale::kPrinterDefault:
      break;
  }
  return printer::Scaling::kNotRequested;
}

printer::Orientation OrientationOf(PrintOrientation orientation) {
  switch (orientation) {
    case PrintOrientation::kPortrait:
      return printer::Orientation::kPortrait;
    case PrintOrientation::kLandscape:
      return printer::Orientation::kLandscape;
    case PrintOrientation::kAuto:
      break;
  }
  return printer::Orientation::kDefault;
}

// A failed dial of the platform's HTTP client, which names its failures by
// text only ("dial tcp 127.0.0.1:631: connect: Connection refused").
bool FailedDial(const errs::Error& err) {
  if (!err) return false;
  const std::span<const errs::Error> causes = errs::Causes(err);
  // Only the innermost failures are judged by their text. A wrapper reading "open: dial tcp ..."
  // does not match itself, but its cause "dial tcp ..." does.
  if (causes.empty()) return err.Message().starts_with("dial ");
  return std::any_of(causes.begin(), causes.end(), FailedDial);
}

// The bench's one-shot signal: set once when a resolution ends.
}  // namespace

class PrinterBench::Signal {
 public:
  void Set() KV_EXCLUDES(mu_) {
    sync::MutexLock lock(mu_);
    set_ = true;
    cv_.NotifyAll();
  }
  // True when the signal was set; false when c ended first.
  static bool Wait(const std::shared_ptr<Signal>& signal, const ctx::Context& c) {
    // Wakes the waiter when the context ends. The callback takes the mutex so that its
    // notification cannot fall between the waiter's check and its sleep, and it holds its own
    // reference so that the signal outlives a callback still running.
    ctx::StopFunc stop = ctx::AfterFunc(c, [signal] {
      sync::MutexLock lock(signal->mu_);
      signal->cv_.NotifyAll();
    });
    bool set = false;
    {
      sync::MutexLock lock(signal->mu_);
      signal->cv_.Wait(lock, [&]() KV_REQUIRES(signal->mu_) { return signal->set_ || c.Done(); });
      // Read after the wait, so a signal that was set counts even if the context has ended as
      // well.
      set = signal->set_;
    }
    // Called with the mutex released, because the callback takes the same mutex.
    stop();
    return set;
  }

 private:
  sync::Mutex mu_;
  sync::CondVar cv_;
  bool set_ KV_GUARDED_BY(mu_) = false;
};

// The keyword carries the size in its name. The two custom labels give the exact measure that the
// enumerator rounds: 58.76 x 101.6 mm for kLabel59x102. kNone gives an empty keyword.
std::string MediaKeyword(PaperSize paper) {
  switch (paper) {
    case PaperSize::kA4:
      return "iso_a4_210x297mm";
    case PaperSize::kA5:
      return "iso_a5_148x210mm";
    case PaperSize::kA6:
      return "iso_a6_105x148mm";
    case PaperSize::kA7:
      return "iso_a7_74x105mm";
    case PaperSize::kLetter:
      return "na_letter_8.5x11in";
    case PaperSize::kLabel36x89:
      return "oe_label_89x36mm";
    case PaperSize::kDhl100x150:
      return "oe_shipping-label_100x150mm";
    case PaperSize::kDhl104x210:
      return "oe_shipping-label_104x210mm";
    case PaperSize::kLabel59x102:
      return "custom_58.76x101.6mm_58.76x101.6mm";
    case PaperSize::kLabel104x159:
      return "custom_104.39x159.43mm_104.39x159.43mm";
    case PaperSize::kNone:
      break;
  }
  return "";
}

// An empty error means that the status names nothing to remedy. A remedy key missing from the
// table keeps the general code print.printer_reason; the printer's reason is passed on in both
// cases.
errs::Error PrinterFault(const printer::Status& status) {
  const std::optional<printer::Remedy> remedy = status.Remedy();
  if (!remedy) return {};
  struct Entry {
    std::string_view key;
    apperr::Code code;
  };
  static constexpr Entry kTable[] = {
      {"out_of_paper", "print.out_of_paper"}, {"media_jam", "print.media_jam"},
      {"cover_open", "print.cover_open"},     {"ink_empty", "print.ink_empty"},
      {"label_slot", "print.label_slot"},     {"offline", "print.agent_unreachable"},
  };
  auto fault = NewFault("print.printer_reason");
  for (const Entry& e : kTable) {
    if (remedy->key == e.key) fault->code = e.code;
  }
  fault->reason = remedy->reason;
  return errs::Error(std::move(fault));
}

errs::Error TransportFailure(const errs::Error& err) {
  if (!err) return {};
  const bool transport =
      errs::Is(err, printer::kErrOffline) || errs::Is(err, printer::kErrMalformedResponse) ||
      errs::Is(err, printer::kErrConnectionRefused) || errs::Is(err, devices::kErrTimeout) ||
      errs::Is(err, httpx::srv::kErrTimeout) || errs::Is(err, httpx::srv::kErrEOF) ||
      errs::Is(err, httpx::srv::kErrClosed) || FailedDial(err);
  if (!transport) return err;
  // Wraps both errors, so the client finds kErrNotDelivered and may submit again, while the cause
  // stays findable. Other failures are returned unmarked and are not retried.
  return errs::Errorf("%w: %w", printclient::kErrNotDelivered, err);
}

// Listings probing at the same time beyond the first wait for the bench's
// probing threads; more than this many waiting probes are not started, and
// their printers are listed without capabilities.
constexpr std::size_t kWaitingProbes = 4 * kListingProbes;

// One listing hands over at most kListingProbes tasks, so the queue has room for the tasks of four
// more full listings. Either function may be empty; PrinterFor and Printers check before calling.
PrinterBench::PrinterBench(OpenFunc open, ListFunc list, std::chrono::nanoseconds listing_timeout)
    : open_(std::move(open)),
      list_(std::move(list)),
      listing_timeout_(listing_timeout),
      probes_(
          {.name = "printer probes", .workers = kListingProbes, .queue_limit = kWaitingProbes}) {}

// The printers of one listing as its probes fill them in. The listing may
// stop waiting at its deadline while a probe still runs, so the probes work
// on this shared copy, never on the caller's.
struct PrinterBench::Listing {
  Listing(ctx::Context probe, std::vector<domain::printing::PrinterInfo> printers)
      : probe(std::move(probe)), printers(std::move(printers)) {}
  // A copy of its own, since a probing task can outlast the call that started the listing.
  const ctx::Context probe;
  sync::Mutex mu;
  sync::CondVar ended;  // a probing task ended
  std::vector<domain::printing::PrinterInfo> printers KV_GUARDED_BY(mu);
  // Index of the next printer to probe. Tasks advance it under the mutex, so no printer is taken
  // twice; entries are replaced in place and keep their order.
  std::size_t next KV_GUARDED_BY(mu) = 0;
  std::size_t tasks KV_GUARDED_BY(mu) = 0;  // probing tasks not yet ended
};

// Sets exactly one field of the claim: the cached driver, a signal to wait for, or a signal the
// caller must set after opening the printer itself. Both lookups and the new entry happen under
// one lock, so two callers cannot both become the opener of a name.
PrinterBench::Claim PrinterBench::ClaimResolution(const std::string& name) {
  sync::MutexLock lock(mu_);
  if (const auto cached = cache_.find(name); cached != cache_.end()) {
    return Claim{.cached = cached->second};
  }
  if (const auto busy = resolving_.find(name); busy != resolving_.end()) {
    return Claim{.wait = busy->second};
  }
  auto signal = std::make_shared<Signal>();
  resolving_[name] = signal;
  return Claim{.resolve = std::move(signal)};
}

// Frees the name and stores the driver under one lock, so no caller can find the name neither
// cached nor in progress after a successful open. A failure is not cached, and the next caller
// tries again.
void PrinterBench::FinishResolution(const std::string& name,
                                    const errs::Result<std::shared_ptr<printer::Printer>>& opened) {
  sync::MutexLock lock(mu_);
  resolving_.erase(name);
  if (opened) cache_[name] = *opened;
}

errs::Result<std::shared_ptr<printer::Printer>> PrinterBench::PrinterFor(const ctx::Context& c,
                                                                         std::string_view name) {
  // Names that differ only in surrounding space share one cache entry and one open.
  const std::string trimmed(textfold::TrimSpace(name));
  for (;;) {
    Claim claim = ClaimResolution(trimmed);
    if (claim.cached) return claim.cached;
    if (claim.wait) {
      // Set: the driver is cached now, or the other open failed and this
      // request opens anew.
      if (!Signal::Wait(claim.wait, c)) return errs::Fail(c.Err());
      continue;
    }
    // Opens under this caller's context and without the bench's mutex, so a slow printer holds up
    // only requests for the same name. If the open fails, the failure goes to this caller alone.
    errs::Result<std::shared_ptr<printer::Printer>> opened =
        open_ ? open_(c, trimmed)
              : errs::Result<std::shared_ptr<printer::Printer>>(
                    errs::Fail(errs::New("app: this printer bench opens no printers")));
    // A null driver must not reach the cache: a claim holding it would look like neither a cached
    // driver nor a wait, and the code below would use a resolve signal that is not there.
    if (opened && !*opened) opened = errs::Fail(errs::New("app: the opener gave no printer"));
    FinishResolution(trimmed, opened);
    // Must follow FinishResolution. A waiter woken earlier could find the finished signal still in
    // the table and loop on it until the name is freed.
    claim.resolve->Set();
    return opened;
  }
}

errs::Result<printclient::Ticket> PrinterBench::Submit(const ctx::Context& c,
                                                       const DeviceJob& job) {
  auto found = PrinterFor(c, job.printer);
  if (!found) return errs::Fail(TransportFailure(found.error()));
  const std::shared_ptr<printer::Printer>& driver = *found;

  // The copy count is clamped before it is narrowed to int, so a count out of range stays out of
  // range: 4294967297 becomes kMaxCopies + 1, where a plain cast would usually give 1, and -7
  // becomes -1.
  printer::Job out{
      .name = job.document.name,
      .document = job.document.bytes,
      .format = job.document.format,
      .copies = static_cast<int>(std::clamp<std::int64_t>(job.copies, -1, printer::kMaxCopies + 1)),
      .media = MediaKeyword(job.paper),
      .duplex = false,
      .orientation = OrientationOf(job.orientation),
      .scaling = ScalingOf(job.scale),
  };
  // A medium named by the job replaces the keyword derived from the paper, but only if the
  // printer's current status lists exactly that name with a width and a height above zero.
  if (!job.device_media.empty()) {
    auto status = driver->Status(c);
    if (!status) return errs::Fail(TransportFailure(status.error()));
    const auto& media = status->capabilities.media;
    const bool offered = std::any_of(media.begin(), media.end(), [&](const devices::Media& m) {
      return m.name == job.device_media && m.width_mm > 0 && m.height_mm > 0;
    });
    if (!offered) {
      auto fault = NewFault(kPaperUnavailable);
      fault->media_selection =
          domain::printing::MediaSelection{.printer = job.printer, .media = job.device_media};
      // Nothing has been handed to the printer yet. The joined error carries the domain fault for
      // the caller and kErrNotSupported for code that tests for it.
      return errs::Fail(errs::Join({errs::Error(std::move(fault)), printer::kErrNotSupported}));
    }
    out.media = job.device_media;
  } else {
    // Shipping labels come from the carrier at their own size and are fitted
    // to the label roll unless the station asked for no scaling.
    out.fit.enabled =
        (job.paper == PaperSize::kDhl100x150 || job.paper == PaperSize::kDhl104x210) &&
        job.scale != PrintScale::kNoScale;
  }
  out.fit.min_scale = 0;
  out.fit.fitter = documents::pdf::FitForPrinting;

  auto submitted = driver->Submit(c, out);
  // Marked before it is explained: Explain keeps the failure inside its answer, so the client
  // still sees the mark.
  if (!submitted) return errs::Fail(Explain(c, job.printer, TransportFailure(submitted.error())));
  // The driver took the job, yet it has already ended unprinted. That is a failure without the
  // not-delivered mark, so the client does not submit it again.
  if (submitted->state == printer::JobState::kCanceled ||
      submitted->state == printer::JobState::kAborted) {
    return errs::Fail(Explain(
        c, job.printer,
        errs::New("printer: " + printer::String(submitted->state) + " " + submitted->message)));
  }
  return printclient::Ticket{submitted->id};
}

errs::Result<printclient::JobState> PrinterBench::Job(const ctx::Context& c, const DeviceJob& job,
                                                      const printclient::Ticket& ticket) {
  // Answered before a driver is looked up, because without an id there is nothing to ask the
  // printer.
  if (ticket.id.empty()) return errs::Fail(printclient::kErrCannotFollow);
  KV_ASSIGN_OR_RETURN(const auto driver, PrinterFor(c, job.printer));
  auto status = driver->Job(c, ticket.id);
  if (!status) {
    // A driver that cannot report jobs will not do so on a later poll either, so this becomes the
    // failure that ends the following. Other failures pass unchanged.
    if (errs::Is(status.error(), printer::kErrNotSupported)) {
      return errs::Fail(printclient::kErrCannotFollow);
    }
    return errs::Fail(status.error());
  }
  switch (status->state) {
    case printer::JobState::kCompleted:
      return printclient::JobState::kPrinted;
    case printer::JobState::kCanceled:
    case printer::JobState::kAborted:
      return printclient::JobState::kFailed;
    // The driver's unknown state counts as in progress, because the client's kUnknown is reserved
    // for failures. A stopped job has not ended either, so the client keeps polling.
    case printer::JobState::kUnknown:
    case printer::JobState::kPending:
    case printer::JobState::kHeld:
    case printer::JobState::kProcessing:
    case printer::JobState::kStopped:
      break;
  }
  return printclient::JobState::kInProgress;
}

// Puts a domain fault in front of the failure where one can be found. The original failure is kept
// on each path, so a status request that fails here cannot hide why the submission did.
errs::Error PrinterBench::Explain(const ctx::Context& c, std::string_view printer_name,
                                  const errs::Error& err) {
  if (!err) return {};
  if (const auto mismatch = errs::As<printer::PaperMismatchError>(err)) {
    // A width or height of zero or less means the actual size is not known. An actual 0 x 0 mm
    // gives kPaperUnconfirmed; 100 x 150 mm gives kPaperMismatch.
    const bool unconfirmed = mismatch->actual_width_mm() <= 0 || mismatch->actual_height_mm() <= 0;
    auto fault = NewFault(unconfirmed ? kPaperUnconfirmed : kPaperMismatch);
    fault->paper_mismatch = domain::printing::PaperMismatch{
        .printer = std::string(printer_name),
        .media = mismatch->media(),
        .expected_width_mm = mismatch->expected_width_mm(),
        .expected_height_mm = mismatch->expected_height_mm(),
        .actual_width_mm = mismatch->actual_width_mm(),
        .actual_height_mm = mismatch->actual_height_mm(),
    };
    return errs::Join({errs::Error(std::move(fault)), err});
  }
  auto driver = PrinterFor(c, printer_name);
  if (!driver) return err;
  auto status = (*driver)->Status(c);
  if (!status) return err;
  if (errs::Error fault = PrinterFault(*status)) return errs::Join({fault, err});
  return err;
}

// Returns the entry as listed when the printer cannot be opened or asked, or names no media.
// Capabilities are built apart and moved in at the end, so an entry never carries half of them.
domain::printing::PrinterInfo PrinterBench::WithCapabilities(const ctx::Context& c,
                                                             domain::printing::PrinterInfo info) {
  auto driver = PrinterFor(c, info.name);
  if (!driver) return info;
  auto status = (*driver)->Status(c);
  // A probe that ended after the listing's deadline counts as timed out.
  if (!status || c.Done() || status->capabilities.media.empty()) return info;
  domain::printing::PrinterCapabilities caps;
  for (const devices::Media& m : status->capabilities.media) {
    caps.media.push_back({.name = m.name, .width_mm = m.width_mm, .height_mm = m.height_mm});
  }
  caps.default_media = status->capabilities.media_default;
  caps.ready_media = status->capabilities.media_ready;
  caps.scaling = status->capabilities.scaling_supported;
  info.capabilities = std::move(caps);
  return info;
}

// Run by several tasks on one listing: each takes the next index, asks that printer without the
// lock and stores the answer under it. With three printers and two tasks, the tasks start on 0 and
// 1, and whichever is done first takes 2.
void PrinterBench::Probe(const ctx::Context& bench, Listing& listing) {
  sync::MutexLock lock(listing.mu);
  while (!listing.probe.Done() && !bench.Done() && listing.next < listing.printers.size()) {
    const std::size_t i = listing.next++;
    // Works on a copy, since Printers may read the shared list at its deadline while this probe is
    // still running.
    std::optional<domain::printing::PrinterInfo> info = listing.printers[i];
    lock.Unlock();
    try {
      info = WithCapabilities(listing.probe, std::move(*info));
    } catch (...) {
      // A driver's fault leaves its printer without capabilities.
      info.reset();
    }
    lock.Lock();
    if (info) listing.printers[i] = std::move(*info);
  }
  // Still under the lock, so the waiting listing sees the new count when it wakes.
  --listing.tasks;
  listing.ended.NotifyAll();
}

errs::Result<domain::printing::Inventory> PrinterBench::Printers(const ctx::Context& c,
                                                                 const tenant::ID&) {
  if (!list_) return errs::Fail(printclient::kErrNoInventory);
  errs::Result<domain::printing::Inventory> listed = list_(c);
  // A failed or simulated listing, or a bench that opens no printers, is answered as it came,
  // without probes.
  if (!listed || !open_ || listed->simulated) return listed;

  auto [probe, release] = ctx::WithTimeout(c, listing_timeout_);
  auto listing = std::make_shared<Listing>(probe, std::move(listed->printers));
  // Held until the tasks are handed over and counted. A task that starts at once blocks on this
  // lock, so it cannot lower the count before it was raised, which would wrap the unsigned
  // counter.
  sync::MutexLock lock(listing->mu);
  // An empty listing starts no task, and the wait below ends immediately.
  const std::size_t count = std::min<std::size_t>(kListingProbes, listing->printers.size());
  for (std::size_t w = 0; w < count; ++w) {
    auto handed =
        probes_.Submit([this, listing](const ctx::Context& bench) { Probe(bench, *listing); });
    // Without room the tasks already handed over probe every printer.
    if (!handed) break;
    ++listing->tasks;
  }
  // A probe that answers after the deadline would not count: the wait ends
  // with it, whatever its answer.
  ctx::Wait(probe, lock, listing->ended,
            [&]() KV_REQUIRES(listing->mu) { return listing->tasks == 0; });
  // Copied, not moved, because a probe that outlived the deadline may still write to the shared
  // list.
  listed->printers = listing->printers;
  lock.Unlock();
  // Ends the probe context, so tasks still running take no further printers.
  release();
  return listed;
}

}  // namespace kalvento::integrations::printing
