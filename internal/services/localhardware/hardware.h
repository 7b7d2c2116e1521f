#pragma once

// The desktop edition's one object for the hardware attached to the
// workstation itself: the running balance, the local printers, the
// commissioning seam and the sealed local-hardware record. Every operation
// passes one guard (Begin), which refuses once the hardware is closed and
// gives the operation a context that ends when the caller's ends or the
// hardware closes; Close cancels the operations under way, waits for them
// and then releases the balance, the printers, the record and the instance
// lock.
//
// Lock order: the desktop edition's capture or print lock first, then
// access_, then the running balance's own lock; mu_ is held alone.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/domain/printing/bench.h"
#include "internal/domain/printing/ports.h"
#include "internal/domain/printing/station_ports.h"
#include "internal/domain/printing/vocabulary.h"
#include "internal/domain/stations/print_profile.h"
#include "internal/domain/weighing/bench.h"
#include "internal/domain/weighing/values.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/instancelock/instance_lock.h"
#include "internal/platform/sync/sync.h"
#include "internal/protocols/scalecommission/contract.h"
#include "internal/services/localhardware/record.h"
#include "internal/services/scalecontrol/ports.h"
#include "internal/services/setup/devices.h"

namespace kalvento::services::localhardware {

// The devices a demonstration may be given.
inline constexpr std::string_view kSimulatedPrinter = "Kalvento Simulator";
inline constexpr std::string_view kSimulatedScale = "Kalvento Waagensimulator";
inline constexpr std::string_view kSimulatedCardReader = "Kalvento Kartensimulator";

// Whether a demonstration may use the assignment: every device empty or the
// simulator of its kind (dialect and baud rate are free).
bool SimulatedDevicesOnly(const setup::Devices& devices);
// Whether a demonstration may print with a configuration of that printer
// and device media: no printer or the simulator, and no device media.
bool SimulatedPrinterOnly(std::string_view printer, std::string_view device_media);

// What the hardware uses of its running balance: the one balance in use,
// switched under the balance's own lock when the assignment changes.
class RunningBalance {
 public:
  virtual ~RunningBalance() = default;
  // The bench of the balance in use; none when no balance is configured.
  virtual std::shared_ptr<scalecontrol::ScaleBench> Current() = 0;
  // The balance in use is the simulated one.
  virtual bool Simulated() = 0;
  // The clock of the balance's readings.
  virtual clock::NowFunc Clock() = 0;
  // Whether the configuration in use is the one the assignment leads to
  // under the environment's balance configuration.
  virtual bool Runs(const setup::Devices& devices) = 0;
  // Whether the balance in use is the one the assignment names (true for an
  // assignment that names none).
  virtual bool UsesDevices(const setup::Devices& devices) = 0;
  // Takes the balance the assignment leads to into use; whether it now
  // uses the assignment.
  virtual bool ApplyDevices(const ctx::Context& c, const setup::Devices& devices) = 0;
  // Hands an accepted measurement to the bench's pan memory.
  virtual void Accept(const domain::weighing::Measurement& measurement) = 0;
  // The serial port the balance in use holds; empty when it holds none.
  virtual std::string SerialPortInUse() = 0;
  // Closes the driver in use and forgets it and its bench.
  virtual errs::Result<void> CloseDevice() = 0;
};

// The workstation's printers.
class LocalPrintersRuntime : public domain::printing::Inventor {
 public:
  virtual errs::Result<void> Close() = 0;
  virtual errs::Result<domain::printing::Dispatch> Dispatch(
      const ctx::Context& c, const domain::printing::DeviceJob& job) = 0;
  virtual errs::Result<void> Send(const ctx::Context& c,
                                  const domain::printing::DeviceJob& job) = 0;
};

// What the desktop edition's start-up has acquired for the hardware.
struct LocalHardwareParts {
  // The installation is a demonstration: only the simulated devices.
  bool demo = false;
  // The single-instance lock of the local-hardware directory.
  std::optional<instancelock::InstanceLock> lock{};
  std::optional<NetworkHardwareRecord> record{};
  std::shared_ptr<RunningBalance> scale{};
  std::shared_ptr<LocalPrintersRuntime> printers{};
  // Port listing and sniffing; ScaleSBICommission and ScalePNJCommission
  // are found on it when it offers them.
  std::shared_ptr<scalecontrol::ScaleCommission> commission{};
};

// The commissioning seam of a demonstration: no ports, and every sniff
// refused with authz.forbidden.
std::shared_ptr<scalecontrol::ScaleCommission> DemoScaleCommission();

class NetworkLocalHardware final : public setup::DeviceAssignment,
                                   public domain::printing::LocalPrintProfiles,
                                   public domain::printing::PrintBenchSource,
                                   public scalecontrol::ScaleControl,
                                   public scalecontrol::ScaleCommission,
                                   public scalecontrol::ScaleSBICommission,
                                   public scalecontrol::ScalePNJCommission,
                                   public domain::printing::Device,
                                   public domain::printing::Dispatcher,
                                   public domain::printing::Inventor,
                                   public domain::printing::Profiles,
                                   public services::localhardware::PrintFlowJournal {
 public:
  explicit NetworkLocalHardware(LocalHardwareParts parts);
  NetworkLocalHardware(const NetworkLocalHardware&) = delete;
  NetworkLocalHardware& operator=(const NetworkLocalHardware&) = delete;
  ~NetworkLocalHardware() override;

  // One admitted operation: its context ends with the caller's, or when the
  // hardware closes; destroying it ends the operation.
  class Operation {
   public:
    Operation(Operation&& other) noexcept;
    Operation& operator=(Operation&&) = delete;
    Operation(const Operation&) = delete;
    ~Operation();
    const ctx::Context& context() const { return ctx_; }

   private:
    friend class NetworkLocalHardware;
    Operation(NetworkLocalHardware* hardware, ctx::Context c, ctx::CancelFunc cancel,
              ctx::StopFunc stop)
        : hardware_(hardware),
          ctx_(std::move(c)),
          cancel_(std::move(cancel)),
          stop_(std::move(stop)) {}

    NetworkLocalHardware* hardware_;
    ctx::Context ctx_;
    ctx::CancelFunc cancel_;
    ctx::StopFunc stop_;
  };
  // The storage-unavailable sentinel once the hardware is closed; the
  // caller's context error when it has ended.
  errs::Result<Operation> Begin(const ctx::Context& c) KV_EXCLUDES(mu_);

  // The stored assignment and whether the balance in use is the one it
  // names; a demonstration's empty assignment reads as the simulators.
  errs::Result<setup::DeviceState> Devices(const ctx::Context& c) override;
  // Validates, trims and stores the assignment, then takes its balance
  // into use. A change of balance drops a committed capture and is refused
  // with scale.capture_pending while one waits.
  errs::Result<setup::DeviceState> SaveDevices(const ctx::Context& c,
                                               const setup::Devices& devices) override;

  // The capture journal's entry.
  errs::Result<std::optional<LocalCaptureState>> Capture(const ctx::Context& c);
  // Stores a pending capture (its previous entry taken from the committed
  // capture still on the pan); scale.capture_pending while another waits.
  errs::Result<void> PrepareCapture(const ctx::Context& c, LocalCaptureState pending);
  // Drops the pending capture of that id and tenant, the committed one
  // before it staying; anything else is left alone.
  errs::Result<void> DiscardCapture(const ctx::Context& c, const tenant::ID& tenant,
                                    std::string_view capture_id);
  // The balance in use is the simulated one (whose captures the journal
  // does not keep).
  bool BalanceSimulated() const { return scale_ != nullptr && scale_->Simulated(); }

  // Marks the journal's pending capture of that value and tenant committed
  // and hands the weight on the pan to the balance; a repeated commit is
  // harmless.
  errs::Result<void> CommitCapture(const ctx::Context& c, const tenant::ID& tenant,
                                   std::string_view capture_id,
                                   const domain::weighing::Measurement& measurement);

  // The balance operation of the workstation's scale routes; tare and zero
  // are refused with scale.capture_pending while a capture waits for its
  // empty pan.
  errs::Result<scalecontrol::ScaleSnapshot> QueryScale(
      const ctx::Context& c, const scalecontrol::ScaleRequest& request) override;
  // The balance as a bench and pan memory, beside other readers.
  domain::weighing::SettleResult Settle(const ctx::Context& c, std::chrono::nanoseconds window);
  errs::Result<void> Tare(const ctx::Context& c);
  errs::Result<void> Zero(const ctx::Context& c);
  std::pair<clock::Instant, bool> LastReading();
  std::vector<std::string> ScaleCommands();
  errs::Result<void> Accept(const ctx::Context& c,
                            const domain::weighing::Measurement& measurement);

  // Commissioning a balance: it looks at the ports and stores nothing, and
  // never sniffs the running balance's port. It holds the hardware alone
  // for a whole sniff.
  errs::Result<std::vector<scalecontrol::ScalePort>> Ports(const ctx::Context& c) override;
  errs::Result<scalecontrol::ScaleSniffReport> Sniff(const ctx::Context& c,
                                                     std::string_view port) override;
  errs::Result<scalecontrol::ScaleSniffReport> SniffSBI(const ctx::Context& c,
                                                        std::string_view port) override;
  errs::Result<scalecontrol::ScaleSniffReport> SniffPNJ(const ctx::Context& c,
                                                        std::string_view port) override;
  // request.invalid_parameter for a request the contract refuses, before
  // anything else; internal.unavailable without a seam (or the variant
  // asked for) and for a result of the seam that the contract refuses.
  errs::Result<scalecommission::Result> CommissionScale(const ctx::Context& c,
                                                        const scalecommission::Request& request);

  // The workstation's printers, beside each other.
  errs::Result<domain::printing::Dispatch> Dispatch(
      const ctx::Context& c, const domain::printing::DeviceJob& job) override;
  errs::Result<void> Send(const ctx::Context& c, const domain::printing::DeviceJob& job) override;
  errs::Result<domain::printing::Inventory> Printers(const ctx::Context& c,
                                                     const tenant::ID& tenant) override;

  // The stored profile of the station, or none (a demonstration: the
  // simulator as default printer).
  errs::Result<std::unordered_map<domain::stations::StationID, domain::stations::PrintProfile>>
  ListPrintProfiles(const ctx::Context& c, const tenant::ID& tenant,
                    const domain::stations::StationID& station);
  errs::Result<domain::stations::PrintProfile> PrintProfile(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::stations::StationID& station) override;
  // Accepts the profile by the stations' rules, checks its device media on
  // the printers and stores it; answers what a later read returns.
  errs::Result<domain::stations::PrintProfile> SavePrintProfile(
      const ctx::Context& c, const tenant::ID& tenant, const domain::stations::StationID& station,
      const domain::stations::PrintProfile& profile) override;
  // Which printer each document kind of the station goes to.
  errs::Result<domain::printing::Bench> Bench(const ctx::Context& c, const tenant::ID& tenant,
                                              const domain::stations::StationID& station) override;

  // The print-flow journal of the record.
  errs::Result<std::optional<LocalPrintFlow>> PrintFlow(const ctx::Context& c) override;
  errs::Result<void> SavePrintFlow(const ctx::Context& c, const LocalPrintFlow& flow) override;

  // Releases everything once; every call answers the first one's result:
  // the storage-unavailable sentinel when anything failed to close.
  errs::Result<void> Close();

 private:
  void End() KV_EXCLUDES(mu_);
  // The operation's context error once it has ended, else the record's
  // check.
  errs::Result<void> RecordInOrder(const Operation& op) KV_REQUIRES_SHARED(access_);
  void CloseOnce();
  setup::DeviceState DeviceStateLocked() KV_REQUIRES_SHARED(access_);
  errs::Result<scalecontrol::ScaleSnapshot> ObserveCapture(scalecontrol::ScaleSnapshot snapshot)
      KV_REQUIRES(access_);
  errs::Result<void> WithScale(
      const ctx::Context& c,
      const std::function<errs::Result<void>(const ctx::Context&, scalecontrol::ScaleBench&)>& fn);
  errs::Result<scalecontrol::ScaleSniffReport> SniffScale(const ctx::Context& c,
                                                          std::string_view port, bool sbi_only,
                                                          std::string_view dialect);
  errs::Result<domain::stations::PrintProfile> StoredProfileLocked(
      const tenant::ID& tenant, const domain::stations::StationID& station, bool* found)
      KV_REQUIRES_SHARED(access_);

  sync::Mutex mu_;
  sync::CondVar idle_;
  bool closed_ KV_GUARDED_BY(mu_) = false;
  std::int64_t operations_ KV_GUARDED_BY(mu_) = 0;

  // The record and the devices: readers share it, writers of the record
  // (and the balance queries that may write it) hold it alone.
  sync::SharedMutex access_;
  std::optional<NetworkHardwareRecord> record_ KV_GUARDED_BY(access_);

  ctx::Context lifetime_;
  ctx::CancelFunc cancel_;
  const bool demo_;
  std::optional<instancelock::InstanceLock> lock_;
  const std::shared_ptr<RunningBalance> scale_;
  const std::shared_ptr<LocalPrintersRuntime> printers_;
  const std::shared_ptr<scalecontrol::ScaleCommission> commission_;

  std::once_flag close_once_;
  errs::Result<void> close_err_;
};

}  // namespace kalvento::services::localhardware
