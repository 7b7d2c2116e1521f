#pragma once

// The balance as the scale routes and the workstation's hardware use it,
// wherever it hangs: a balance elsewhere that answers the operations itself,
// the bench of one balance, and the serial ports while a balance is
// commissioned. Implemented by the running balance, the workstation's local
// hardware and the commissioning seam over this machine's serial ports.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/domain/weighing/bench.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/protocols/scalecommission/contract.h"

namespace kalvento::scalecontrol {

// A balance operation: "tare", "zero", "status" or "weight" (which settles
// for at most 15000 ms).
struct ScaleRequest {
  std::string action;
  std::int64_t wait_millis = 0;
};

// What a balance operation found; code is empty when it succeeded.
struct ScaleSnapshot {
  bool connected = false;
  bool simulated = false;
  std::optional<std::vector<std::string>> commands;
  std::string code;
  std::optional<domain::weighing::State> reading;
  // When the tare in effect was taken, where the bench remembers it; a
  // balance elsewhere does not say.
  std::optional<clock::Instant> tared_at;
};

// A balance somewhere else that answers the operations itself.
class ScaleControl {
 public:
  virtual ~ScaleControl() = default;
  virtual errs::Result<ScaleSnapshot> QueryScale(const ctx::Context& c,
                                                 const ScaleRequest& request) = 0;
};

// The bench of one balance: what it weighs, which commands the balance has
// and when the tare in effect was taken. Every bench answers all of it, so
// that none can leave the commands out without a word.
class ScaleBench {
 public:
  virtual ~ScaleBench() = default;
  virtual std::pair<clock::Instant, bool> LastReading() const = 0;
  virtual domain::weighing::SettleResult Settle(const ctx::Context& c,
                                                std::chrono::nanoseconds wait) = 0;
  virtual errs::Result<void> Tare(const ctx::Context& c) = 0;
  virtual errs::Result<void> Zero(const ctx::Context& c) = 0;
  // The commands the balance lists (empty: none).
  virtual std::vector<std::string> ScaleCommands() const = 0;
  // When the tare in effect was taken through the bench; none without one.
  virtual std::optional<clock::Instant> TaredAt() const = 0;
};

// The weighing domain's bench as a ScaleBench.
std::unique_ptr<ScaleBench> ScaleBenchOver(std::shared_ptr<domain::weighing::BalanceBench> bench);

// The commissioning contract's records, as the routes answer them.
using ScalePort = scalecommission::Port;
using ScaleSniffResult = scalecommission::SniffResult;
using ScaleSniffReport = scalecommission::Report;

// Serial port listing and sniffing while a balance is commissioned. The
// two protocol-specific sniffers, ScaleSBICommission and
// ScalePNJCommission, are named beside it (ScaleCommissionSeam).
class ScaleCommission {
 public:
  virtual ~ScaleCommission() = default;
  // Ranked, best first.
  virtual errs::Result<std::vector<ScalePort>> Ports(const ctx::Context& c) = 0;
  virtual errs::Result<ScaleSniffReport> Sniff(const ctx::Context& c, std::string_view port) = 0;
};
class ScaleSBICommission {
 public:
  virtual ~ScaleSBICommission() = default;
  virtual errs::Result<ScaleSniffReport> SniffSBI(const ctx::Context& c, std::string_view port) = 0;
};
class ScalePNJCommission {
 public:
  virtual ~ScalePNJCommission() = default;
  virtual errs::Result<ScaleSniffReport> SniffPNJ(const ctx::Context& c, std::string_view port) = 0;
};

// A commissioning seam with its protocol-specific sniffers, each into the
// seam's own object, named by whoever builds the seam; a sniffer is absent
// where the seam has none.
struct ScaleCommissionSeam {
  std::shared_ptr<ScaleCommission> commission{};
  ScaleSBICommission* sbi = nullptr;
  ScalePNJCommission* pnj = nullptr;
};

}  // namespace kalvento::scalecontrol
