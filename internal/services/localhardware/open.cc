#include "internal/services/localhardware/open.h"

#include <fcntl.h>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/keyvault/errors.h"
#include "internal/kernel/keyvault/private_files.h"

namespace kalvento::services::localhardware {

namespace {

bool DemoRecord(const NetworkHardwareRecord& record) {
  if (!SimulatedDevicesOnly(record.devices())) return false;
  const std::optional<LocalPrintProfileRecord>& profile = record.profile();
  if (!profile) return true;
  bool allowed =
      SimulatedPrinterOnly(profile->default_config.printer, profile->default_config.device_media);
  for (const auto& [doc, config] : profile->documents) {
    allowed = allowed && SimulatedPrinterOnly(config.printer, config.device_media);
  }
  return allowed;
}

// The committed capture still on the pan: the entry itself, or the previous
// one of a pending entry.
const LocalCaptureState* AcceptedPan(const std::optional<LocalCaptureState>& capture) {
  if (!capture) return nullptr;
  if (capture->committed) return capture->empty_seen ? nullptr : &*capture;
  const LocalCaptureState* previous = capture->previous.get();
  return previous != nullptr && previous->committed && !previous->empty_seen ? previous : nullptr;
}

errs::Result<instancelock::InstanceLock> TakeLock(const std::string& dir) {
  const std::string path = dir + "/" + std::string(kLockFile);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errs::Fail(keyvault::kErrStorageUnavailable);
  return instancelock::TakeInstanceFileLock(fd);
}

}  // namespace

errs::Result<std::unique_ptr<LocalHardware>> OpenNetworkLocalHardware(
    const ctx::Context& c, const BalanceOpener& open_balance, const PrintersOpener& open_printers,
    const CommissionOpener& open_commission, const LocalHardwareConfig& config) {
  if (config.master_key.size() != 32 || !config.data_dir.starts_with('/') || !open_balance ||
      !open_printers || !open_commission) {
    return errs::Fail(keyvault::kErrStorageUnavailable);
  }
  const std::string dir = config.data_dir + "/" + std::string(kLocalHardwareDir);
  KV_TRY(keyvault::EnsurePrivateDirectory(config.data_dir));
  KV_TRY(keyvault::EnsurePrivateDirectory(dir));

  LocalHardwareParts parts{.demo = config.demo};
  KV_ASSIGN_OR_RETURN(parts.lock, TakeLock(dir));
  KV_ASSIGN_OR_RETURN(parts.record, OpenNetworkHardwareRecord(dir + "/" + std::string(kRecordFile),
                                                              config.master_key.view()));
  if (config.demo && !DemoRecord(*parts.record)) {
    return errs::Fail(apperr::Forbidden("authz.forbidden"));
  }
  // From here on a failure closes, through the hardware's own Close, what
  // the steps before it acquired.
  auto fail = [&parts](errs::Error err) -> errs::Result<std::unique_ptr<LocalHardware>> {
    NetworkLocalHardware acquired(std::move(parts));
    errs::Discard(acquired.Close());
    return errs::Fail(std::move(err));
  };
  auto balance = open_balance(c, parts.record->devices(), config.demo);
  if (!balance) return fail(balance.error());
  parts.scale = std::move(*balance);
  if (parts.scale == nullptr) return fail(keyvault::kErrStorageUnavailable);
  if (const LocalCaptureState* pan = AcceptedPan(parts.record->capture())) {
    parts.scale->Accept(pan->value.Measurement());
  }
  if (config.demo) {
    parts.commission = DemoScaleCommission();
  } else {
    std::weak_ptr<RunningBalance> running = parts.scale;
    auto commission = open_commission([running]() -> std::string {
      const std::shared_ptr<RunningBalance> balance = running.lock();
      return balance != nullptr ? balance->SerialPortInUse() : std::string();
    });
    if (!commission) return fail(commission.error());
    parts.commission = std::move(*commission);
  }
  auto printers = open_printers();
  if (!printers) return fail(printers.error());
  parts.printers = std::move(*printers);
  return std::make_unique<LocalHardware>(std::move(parts));
}

}  // namespace kalvento::services::localhardware
