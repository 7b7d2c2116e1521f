#pragma once

// The workstation's printers over its hardware: dispatches and the
// inventory, each through the hardware's guard.

#include "internal/domain/printing/ports.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/localhardware/hardware.h"

namespace kalvento::services::localhardware {

// A Device that is also the Dispatcher and the Inventor the print service
// and the bench look for on it.
class HardwarePrinters final : public domain::printing::Device,
                               public domain::printing::Dispatcher,
                               public domain::printing::Inventor {
 public:
  explicit HardwarePrinters(NetworkLocalHardware& hardware) : hw_(hardware) {}

  // internal.unavailable without printers.
  errs::Result<domain::printing::Dispatch> Dispatch(
      const ctx::Context& c, const domain::printing::DeviceJob& job) override;
  errs::Result<void> Send(const ctx::Context& c, const domain::printing::DeviceJob& job) override;
  errs::Result<domain::printing::Inventory> Printers(const ctx::Context& c,
                                                     const tenant::ID& tenant) override;

 private:
  NetworkLocalHardware& hw_;
};

}  // namespace kalvento::services::localhardware
