#pragma once

// The driver for a queue of an operating-system print spooler addressed by
// name (the Windows spooler). A PDF is drawn page by page from the
// rasteriser's paint model, anything else is handed over as raw bytes; the
// job's media is matched against the queue's forms, combinations that would
// print wrongly or nothing at all are refused, and the spooler's status bits
// are read onto the driver contract.
//
// This build runs where no such spooler exists: the system access fails, so
// NewSpooler never returns a driver and local queues are printed through the
// local print service over IPP. The driver is built over SpoolerAccess, which
// an option can supply.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/devices.h"
#include "devices/guard.h"
#include "devices/printer/paint.h"
#include "devices/printer/printer.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::devices::printer {

inline constexpr std::chrono::nanoseconds kSpoolerTimeout = std::chrono::seconds(30);
inline constexpr std::size_t kSpoolerJobsKept = 64;

// The queue's driver renders XPS.
inline constexpr int kSpoolXPS = 1;

struct SpoolerForm {
  std::string name{};
  double width_mm = 0;
  double height_mm = 0;
  std::int16_t index = 0;  // only positive indexes are usable
};

struct DevicePaper {
  double width_mm = 0;
  double height_mm = 0;
};

// What the spooler reports about a queue.
struct SpoolerQueue {
  std::string driver{};
  std::string port{};
  std::uint32_t status_bits = 0;
  std::uint32_t attributes = 0;
  std::string dev_mode{};  // the device mode record as stored
  int spool = 0;           // kSpoolXPS or another value
  DevicePaper paper{};
  std::vector<SpoolerForm> forms{};

  // The printer status bits as the contract's state and reasons.
  printer::Status Status() const;
};

struct SpoolerPaper {
  std::string form_name{};
  std::int16_t index = 0;
  double width_mm = 0;
  double height_mm = 0;
};

// What Print receives.
struct SpoolerDocument {
  std::string name{};
  int copies = 0;
  Scaling scaling = Scaling::kNotRequested;
  std::string output_file{};
  std::vector<PaintPage> pages{};  // when drawing
  std::string bytes{};             // when spooled raw
  SpoolerPaper paper{};
  bool state_paper = false;  // paper names a form of the queue
};

// What the spooler reports about a drawn job.
struct SpoolerPlacement {
  int scale_percent = 0;
  double width_mm = 0;
  double height_mm = 0;
  bool turned = false;
  bool paper = false;  // the job went onto the roll it named
};

struct SpoolerAnswer {
  std::uint32_t status = 0;
  bool present = false;  // the spooler still holds the job
};

struct SpoolerPrinted {
  std::uint32_t job = 0;
  SpoolerPlacement placement{};
};

// The platform's spooler.
class SpoolerAccess {
 public:
  virtual ~SpoolerAccess() = default;
  virtual errs::Result<SpoolerQueue> Inspect(const ctx::Context& c, const std::string& queue) = 0;
  virtual errs::Result<SpoolerAnswer> JobStatus(const ctx::Context& c, const std::string& queue,
                                                std::uint32_t job) = 0;
  virtual errs::Result<SpoolerPrinted> Print(const ctx::Context& c, const std::string& queue,
                                             const SpoolerDocument& document) = 0;
};

// This platform's spooler access: there is none.
errs::Result<std::shared_ptr<SpoolerAccess>> SystemSpoolerAccess();

// The fields an option may set before the access is settled.
struct SpoolerSettings {
  std::shared_ptr<SpoolerAccess> access{};
  PaintPDFFunc paint_pdf{};
  std::chrono::nanoseconds timeout = kSpoolerTimeout;
  std::string output_file{};
};
using SpoolerOption = std::function<void(SpoolerSettings&)>;

class Spooler final : public Printer {
 public:
  Spooler(devices::Descriptor descriptor, SpoolerSettings settings);
  Spooler(const Spooler&) = delete;
  Spooler& operator=(const Spooler&) = delete;

  errs::Result<void> Close() override { return {}; }
  devices::Descriptor Descriptor() const override { return descriptor_; }
  errs::Result<JobStatus> Job(const ctx::Context& c, const std::string& id) override
      KV_EXCLUDES(mu_);
  errs::Result<void> Probe(const ctx::Context& c) override;
  errs::Result<printer::Status> Status(const ctx::Context& c) override;
  errs::Result<JobStatus> Submit(const ctx::Context& c, const printer::Job& job) override
      KV_EXCLUDES(mu_);

 private:
  errs::Result<JobStatus> Send(const ctx::Context& c, const printer::Job& job);
  void Remember(const JobStatus& status) KV_EXCLUDES(mu_);
  std::optional<JobStatus> Recall(const std::string& id) KV_EXCLUDES(mu_);

  const devices::Descriptor descriptor_;
  const std::string queue_;
  const SpoolerSettings settings_;

  sync::Mutex mu_;
  std::map<std::string, JobStatus> jobs_ KV_GUARDED_BY(mu_);
  std::deque<std::string> order_ KV_GUARDED_BY(mu_);

  // Last: destroyed first, so an operation it abandoned ends before the
  // state it touches goes.
  devices::Guard guard_;
};

// The descriptor must be valid, of a printer, with the queue's name as its
// address. Without an option supplying the access the system's is taken,
// which fails on this platform; an option must supply the painter of PDFs
// (the composition root gives the documents' rasteriser).
errs::Result<std::unique_ptr<Spooler>> NewSpooler(std::vector<SpoolerOption> options,
                                                  devices::Descriptor descriptor);

// The paper for a drawn job: the form named by the media, else the form
// within 1 mm of the size the media names.
std::optional<SpoolerPaper> SpoolerPaperFor(std::string_view media,
                                            const std::vector<SpoolerForm>& forms);
// Whether the queue's paper (or its device mode's) agrees with the size the
// media names; failures wrap kErrJobRejected.
errs::Result<void> SpoolerPaperAgrees(std::string_view dev_mode, std::string_view media,
                                      DevicePaper paper);
// The job status bits as a state and reasons.
std::pair<JobState, std::vector<std::string>> SpoolerJobState(std::uint32_t bits);

}  // namespace kalvento::devices::printer
