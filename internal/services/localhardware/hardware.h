#pragma once

// The desktop edition's hardware attached to the workstation itself: the
// running balance, the local printers, the commissioning seam and the
// sealed local-hardware record. Every operation passes one guard (Begin),
// which refuses once the hardware is closed and gives the operation a
// context that ends when the caller's ends or the hardware closes; Close
// cancels the operations under way, waits for them and then releases the
// balance, the printers, the record and the instance lock.
//
// Lock order: the desktop edition's capture or print lock first, then
// access_, then the running balance's own lock; mu_ is held alone.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "internal/domain/printing/ports.h"
#include "internal/domain/stations/print_profile.h"
#include "internal/domain/weighing/values.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/instancelock/instance_lock.h"
#include "internal/platform/sync/sync.h"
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
  // The balance in use (how it is reached and its dialect); zero for none.
  virtual setup::ScaleInUse InUse() = 0;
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
  // Port listing and sniffing, with the SBI and PNJ sniffers where the
  // seam names them.
  scalecontrol::ScaleCommissionSeam commission{};
};

// The guarded state of the hardware attached to the workstation: the
// running balance, the printers, the commissioning seam and the sealed
// record. It offers no port itself; the adapters of each port family
// (device_assignment.h, capture_journal.h, scale_control.h, commission.h,
// printers.h, station_printing.h, print_flow.h) hold it by reference, pass
// every operation through its guard (Begin) and reach the record only
// through Read and Write, which hold the access lock while they hand it
// out; LocalHardware keeps them together.
class NetworkLocalHardware final {
 public:
  explicit NetworkLocalHardware(LocalHardwareParts parts);
  NetworkLocalHardware(const NetworkLocalHardware&) = delete;
  NetworkLocalHardware& operator=(const NetworkLocalHardware&) = delete;
  ~NetworkLocalHardware();

  // One admitted operation: its context ends with the caller's, or when the
  // hardware closes; destroying it ends the operation.
  class Operation {
   public:
    Operation(Operation&& other) noexcept;
    Operation& operator=(Operation&&) = delete;
    Operation(const Operation&) = delete;
    ~Operation();
    const ctx::Context& context() const { return ctx_; }
    // The context's error once the operation has ended.
    errs::Result<void> Live() const;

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

  // What a write asks of the record before it is handed out: that it is in
  // order (the default), or only that it was read (a new assignment of the
  // devices is saved over a record whose check fails).
  enum class RecordCheck { kInOrder, kPresent };

  // fn(const NetworkHardwareRecord&) for a live operation whose record is
  // in order, under a shared hold of the access lock; fn returns a Result.
  template <class F>
  std::invoke_result_t<F&, const NetworkHardwareRecord&> Read(const Operation& op, F&& fn)
      KV_EXCLUDES(access_) {
    sync::ReaderMutexLock l(access_);
    using R = std::invoke_result_t<F&, const NetworkHardwareRecord&>;
    if (errs::Result<void> in_order = RecordInOrder(op); !in_order) {
      return R(errs::Fail(in_order.error()));
    }
    return fn(std::as_const(*record_));
  }
  // fn(NetworkHardwareRecord&) for a live operation, holding the access lock
  // alone: the record is not read or written by anybody else meanwhile, and
  // the balance is not switched.
  template <class F>
  std::invoke_result_t<F&, NetworkHardwareRecord&> Write(const Operation& op, F&& fn,
                                                         RecordCheck check = RecordCheck::kInOrder)
      KV_EXCLUDES(access_) {
    sync::WriterMutexLock l(access_);
    using R = std::invoke_result_t<F&, NetworkHardwareRecord&>;
    errs::Result<void> ready = check == RecordCheck::kInOrder ? RecordInOrder(op) : Present(op);
    if (!ready) return R(errs::Fail(ready.error()));
    return fn(*record_);
  }
  // fn() for a live operation under a shared hold of the access lock, for
  // work on the devices alone: a device's exchange while nobody switches
  // the balance or writes the record.
  template <class F>
  std::invoke_result_t<F&> Hold(const Operation& op, F&& fn) KV_EXCLUDES(access_) {
    sync::ReaderMutexLock l(access_);
    using R = std::invoke_result_t<F&>;
    if (errs::Result<void> live = op.Live(); !live) return R(errs::Fail(live.error()));
    return fn();
  }

  // The devices, fixed for the hardware's life (none where not wired); the
  // holds above say when they may be used.
  bool demo() const { return demo_; }
  RunningBalance* scale() const { return scale_.get(); }
  LocalPrintersRuntime* printers() const { return printers_.get(); }
  scalecontrol::ScaleCommission* commission() const { return commission_.commission.get(); }
  scalecontrol::ScaleSBICommission* sbi_commission() const { return commission_.sbi; }
  scalecontrol::ScalePNJCommission* pnj_commission() const { return commission_.pnj; }

  // The balance in use is the simulated one (whose captures the journal
  // does not keep).
  bool BalanceSimulated() const { return scale_ != nullptr && scale_->Simulated(); }

  // Releases everything once; every call answers the first one's result:
  // the storage-unavailable sentinel when anything failed to close.
  errs::Result<void> Close();

 private:
  void End() KV_EXCLUDES(mu_);
  // The operation's context error once it has ended, else the record's
  // check.
  errs::Result<void> RecordInOrder(const Operation& op) KV_REQUIRES_SHARED(access_);
  // The operation's context error once it has ended, else whether the
  // record was read.
  errs::Result<void> Present(const Operation& op) KV_REQUIRES_SHARED(access_);
  void CloseOnce();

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
  const scalecontrol::ScaleCommissionSeam commission_;

  std::once_flag close_once_;
  errs::Result<void> close_err_;
};

}  // namespace kalvento::services::localhardware
