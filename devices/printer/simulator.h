#pragma once

// A printer without hardware: it takes jobs, prints one sheet per copy every
// two seconds from a tray of limited paper, and reports job and printer
// states as a real printer would, running out of paper and being switched
// off included. There is no background task: every Submit, Job and Status
// first brings the jobs up to the clock's time. State lives in memory only.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/devices.h"
#include "devices/guard.h"
#include "devices/printer/printer.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::devices::printer {

class Simulator;
using SimulatorOption = std::function<void(Simulator&)>;
// Reads the time from this clock (a null function keeps the system clock).
SimulatorOption WithSimulatorClock(clock::NowFunc now);

inline constexpr int kSimulatorPaper = 250;
inline constexpr std::chrono::nanoseconds kSimulatorSheetTime = std::chrono::seconds(2);
inline constexpr std::chrono::nanoseconds kSimulatorTimeout = std::chrono::seconds(1);
inline constexpr std::size_t kSimulatorDocumentsKept = 8;
inline constexpr std::string_view kSimulatorModel = "Kalvento Simulator 1.0";

class Simulator final : public Printer, public devices::Discoverer {
 public:
  // Switched on, 250 sheets in the tray; the descriptor's id is
  // "printer-sim-" and the first six bytes of the name's SHA-256 in hex.
  explicit Simulator(std::string name, std::vector<SimulatorOption> options = {});
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  errs::Result<void> Close() override { return {}; }
  devices::Descriptor Descriptor() const override { return descriptor_; }
  errs::Result<JobStatus> Job(const ctx::Context& c, const std::string& id) override;
  // No failure while the printer accepts jobs (an empty tray included).
  errs::Result<void> Probe(const ctx::Context& c) override;
  errs::Result<printer::Status> Status(const ctx::Context& c) override;
  errs::Result<JobStatus> Submit(const ctx::Context& c, const printer::Job& job) override;

  // The simulator's descriptor alone.
  errs::Result<std::vector<devices::Descriptor>> Discover(const ctx::Context& c) override;

  // For a caller driving the simulation; the system calls none of these.
  void SetOnline(bool online) KV_EXCLUDES(mu_);
  // Adds sheets (any sign) to the tray.
  void LoadPaper(int sheets) KV_EXCLUDES(mu_);
  int PaperLeft() const KV_EXCLUDES(mu_);
  // The next submission that finds the printer on is refused with this
  // reason ("job rejected" when empty).
  void RejectNextJob(std::string reason) KV_EXCLUDES(mu_);
  // Copies of the last documents taken, oldest first.
  std::vector<std::string> Documents() const KV_EXCLUDES(mu_);

 private:
  friend SimulatorOption WithSimulatorClock(clock::NowFunc now);

  struct SimJob {
    JobStatus status;
    int copies = 0;
    int remaining = 0;
    clock::Instant next_sheet;
  };

  // Brings every job that is not terminal up to now.
  void Advance(clock::Instant now) KV_REQUIRES(mu_);

  const devices::Descriptor descriptor_;
  clock::NowFunc now_ = clock::Now;
  const std::chrono::nanoseconds sheet_time_ = kSimulatorSheetTime;

  mutable sync::Mutex mu_;
  bool online_ KV_GUARDED_BY(mu_) = true;
  int paper_ KV_GUARDED_BY(mu_) = kSimulatorPaper;
  // Formats taken; empty takes every format. No option sets it.
  std::vector<std::string> accepted_formats_ KV_GUARDED_BY(mu_);
  std::string reject_next_ KV_GUARDED_BY(mu_);
  int next_id_ KV_GUARDED_BY(mu_) = 0;
  // Every job ever taken; never pruned.
  std::map<std::string, SimJob> jobs_ KV_GUARDED_BY(mu_);
  std::vector<std::string> documents_ KV_GUARDED_BY(mu_);

  // Last: destroyed first, so an operation it abandoned ends before the
  // state it touches goes.
  devices::Guard guard_;
};

std::unique_ptr<Simulator> NewSimulator(std::string name,
                                        std::vector<SimulatorOption> options = {});

}  // namespace kalvento::devices::printer
