/*
 * Admits operations on the workstation's hardware, counts them and shuts everything down in order.
 * Begin adds to the count and ties the operation's context to the hardware's lifetime; destroying
 * the Operation takes it off again. Close refuses newcomers, ends the lifetime, waits for the
 * count to reach zero and only then releases the devices, the record and the lock.
 */
#include "internal/services/localhardware/hardware.h"

#include "internal/kernel/keyvault/errors.h"

namespace kalvento::services::localhardware {

namespace {

errs::Error Unavailable() { return keyvault::kErrStorageUnavailable; }

}  // namespace

bool SimulatedDevicesOnly(const setup::Devices& d) {
  return (d.printer.empty() || d.printer == kSimulatedPrinter) &&
         (d.scale.empty() || d.scale == kSimulatedScale) &&
         (d.card_reader.empty() || d.card_reader == kSimulatedCardReader);
}

bool SimulatedPrinterOnly(std::string_view printer, std::string_view device_media) {
  return (printer.empty() || printer == kSimulatedPrinter) && device_media.empty();
}

NetworkLocalHardware::Operation::Operation(Operation&& other) noexcept
    : hardware_(other.hardware_),
      ctx_(std::move(other.ctx_)),
      cancel_(std::move(other.cancel_)),
      stop_(std::move(other.stop_)) {
  // Marks the source as empty, so its destructor does nothing and each admission is counted off
  // once.
  other.hardware_ = nullptr;
}

NetworkLocalHardware::Operation::~Operation() {
  if (hardware_ == nullptr) return;
  if (stop_) stop_();
  if (cancel_) cancel_();
  // Comes last, because once the count is zero a waiting Close goes on and the hardware may be
  // destroyed.
  hardware_->End();
}

errs::Result<void> NetworkLocalHardware::Operation::Live() const {
  if (errs::Error ended = ctx_.Err()) return errs::Fail(ended);
  return {};
}

// A seam without its commission is replaced by an empty one, which drops its SBI and PNJ pointers
// too: they own nothing, and commission is what keeps their object alive.
NetworkLocalHardware::NetworkLocalHardware(LocalHardwareParts parts)
    : record_(std::move(parts.record)),
      demo_(parts.demo),
      lock_(std::move(parts.lock)),
      scale_(std::move(parts.scale)),
      printers_(std::move(parts.printers)),
      commission_(parts.commission.commission != nullptr ? std::move(parts.commission)
                                                         : scalecontrol::ScaleCommissionSeam{}) {
  auto [lifetime, cancel] = ctx::WithCancel(ctx::Background());
  lifetime_ = std::move(lifetime);
  cancel_ = std::move(cancel);
}

NetworkLocalHardware::~NetworkLocalHardware() { errs::Discard(Close()); }

errs::Result<NetworkLocalHardware::Operation> NetworkLocalHardware::Begin(const ctx::Context& c) {
  {
    sync::MutexLock l(mu_);
    // Tested in the same hold of mu_ that counts the operation, so a close either refuses it or
    // waits for it.
    if (closed_) return errs::Fail(Unavailable());
    if (errs::Error ended = c.Err()) return errs::Fail(ended);
    ++operations_;
  }
  auto [op, cancel] = ctx::WithCancel(c);
  ctx::StopFunc stop = ctx::AfterFunc(lifetime_, cancel);
  return Operation(this, std::move(op), std::move(cancel), std::move(stop));
}

void NetworkLocalHardware::End() {
  sync::MutexLock l(mu_);
  if (--operations_ == 0) idle_.NotifyAll();
}

errs::Result<void> NetworkLocalHardware::RecordInOrder(const Operation& op) {
  // The operation may have waited long for the access lock, so its own end is reported ahead of
  // the record's state.
  KV_TRY(op.Live());
  if (!record_) return errs::Fail(Unavailable());
  return record_->Check();
}

errs::Result<void> NetworkLocalHardware::Present(const Operation& op) {
  KV_TRY(op.Live());
  if (!record_) return errs::Fail(Unavailable());
  return {};
}

errs::Result<void> NetworkLocalHardware::Close() {
  // Concurrent callers block until the first has finished, so close_err_ is settled when they read
  // it. A thread that still holds an Operation must not call this, as the wait for zero would
  // never end.
  std::call_once(close_once_, [this] { CloseOnce(); });
  return close_err_;
}

void NetworkLocalHardware::CloseOnce() {
  {
    sync::MutexLock l(mu_);
    closed_ = true;
  }
  // Ending the lifetime cancels every admitted operation's context; no new
  // one is admitted, so the wait below ends once they have returned.
  cancel_();
  {
    sync::MutexLock l(mu_);
    idle_.Wait(l, [this]() KV_REQUIRES(mu_) { return operations_ == 0; });
  }
  // A failure is only noted, so the remaining parts are still released.
  bool failed = false;
  if (scale_ != nullptr && !scale_->CloseDevice()) failed = true;
  if (printers_ != nullptr && !printers_->Close()) failed = true;
  {
    sync::WriterMutexLock l(access_);
    if (record_) record_->Clear();
  }
  // Released last, so that no second instance can take the directory while this one still holds
  // its devices or record.
  if (lock_) {
    if (!lock_->Close()) failed = true;
    lock_.reset();
  }
  if (failed) close_err_ = errs::Fail(Unavailable());
}

}  // namespace kalvento::services::localhardware
