#pragma once

// The driver for printers that take a document as a plain byte stream on a
// TCP port (9100 unless the address names another). One connection per job:
// the prepared document is written once per copy and the connection closed.
// The printer answers nothing, so a job counts as delivered when its last
// byte is written. Two jobs on one printer are at least 4 s apart, so that
// the printer has finished its roll before the next job arrives.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devices/devices.h"
#include "devices/guard.h"
#include "devices/printer/printer.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::devices::printer {

inline constexpr std::string_view kRawDefaultPort = "9100";
inline constexpr std::chrono::nanoseconds kRawTimeout = std::chrono::seconds(30);
inline constexpr std::chrono::nanoseconds kRawJobGap = std::chrono::seconds(4);
inline constexpr std::size_t kRawJobsKept = 64;

class Raw;
using RawOption = std::function<void(Raw&)>;
// The bound of one Probe or Submit under the guard (30 s by default).
RawOption WithRawTimeout(std::chrono::nanoseconds timeout);
// Reads the end of a job from this clock (a null function keeps the system
// clock).
RawOption WithRawClock(clock::NowFunc now);
// Waits out the pause between jobs through this sleeper (a null function
// keeps SleepContext).
RawOption WithRawSleep(Sleeper sleep);

// The address with the port 9100 applied: host:port and [v6]:port stay as
// they are, a host without ":" gets ":9100", anything else (a bare IPv6
// literal) is bracketed and gets ":9100".
std::string WithDefaultPort(std::string_view address);

class Raw final : public Printer {
 public:
  // The descriptor must be valid, of a printer, with an address.
  static errs::Result<std::unique_ptr<Raw>> New(devices::Descriptor descriptor,
                                                std::vector<RawOption> options = {});
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  errs::Result<void> Close() override { return {}; }
  devices::Descriptor Descriptor() const override { return descriptor_; }
  errs::Result<JobStatus> Job(const ctx::Context& c, const std::string& id) override
      KV_EXCLUDES(mu_);
  // Dials the printer and hangs up at once.
  errs::Result<void> Probe(const ctx::Context& c) override;
  // The printer reports nothing: state unknown, reason "none", accepting
  // jobs, when it can be dialled.
  errs::Result<printer::Status> Status(const ctx::Context& c) override;
  errs::Result<JobStatus> Submit(const ctx::Context& c, const printer::Job& job) override
      KV_EXCLUDES(mu_, job_mu_);

  const std::string& address() const { return address_; }

 private:
  friend RawOption WithRawTimeout(std::chrono::nanoseconds timeout);
  friend RawOption WithRawClock(clock::NowFunc now);
  friend RawOption WithRawSleep(Sleeper sleep);

  Raw(devices::Descriptor descriptor, std::string address);

  // Sleeps out the rest of the gap since the last job's end.
  errs::Result<void> WaitForRoll(const ctx::Context& c) KV_REQUIRES(job_mu_) KV_EXCLUDES(mu_);
  errs::Result<void> Stream(const ctx::Context& c, const printer::Job& job) KV_REQUIRES(job_mu_)
      KV_EXCLUDES(mu_);

  const devices::Descriptor descriptor_;
  const std::string address_;
  std::chrono::nanoseconds timeout_ = kRawTimeout;
  std::chrono::nanoseconds job_gap_ = kRawJobGap;
  clock::NowFunc now_ = clock::Now;
  Sleeper sleep_ = SleepContext;

  // One job at a time on this printer, held across the pause and the writes.
  sync::Mutex job_mu_;
  clock::Instant last_job_end_ KV_GUARDED_BY(job_mu_);  // zero before the first
  sync::Mutex mu_;
  int next_id_ KV_GUARDED_BY(mu_) = 0;
  std::map<std::string, JobStatus> jobs_ KV_GUARDED_BY(mu_);
  std::deque<std::string> order_ KV_GUARDED_BY(mu_);

  // Last: destroyed first, so an operation it abandoned ends before the
  // state it touches goes.
  devices::Guard guard_;
};

// Raw::New under the name the printers' openers use.
errs::Result<std::unique_ptr<Raw>> NewRaw(devices::Descriptor descriptor,
                                          std::vector<RawOption> options = {});

}  // namespace kalvento::devices::printer
