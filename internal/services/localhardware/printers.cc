#include "internal/services/localhardware/printers.h"

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::services::localhardware {

using Operation = NetworkLocalHardware::Operation;

errs::Result<domain::printing::Dispatch> HardwarePrinters::Dispatch(
    const ctx::Context& c, const domain::printing::DeviceJob& job) {
  KV_ASSIGN_OR_RETURN(const Operation op, hw_.Begin(c));
  return hw_.Hold(op, [&]() -> errs::Result<domain::printing::Dispatch> {
    if (hw_.printers() == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
    return hw_.printers()->Dispatch(op.context(), job);
  });
}

errs::Result<void> HardwarePrinters::Send(const ctx::Context& c,
                                          const domain::printing::DeviceJob& job) {
  KV_TRY(Dispatch(c, job));
  return {};
}

errs::Result<domain::printing::Inventory> HardwarePrinters::Printers(const ctx::Context& c,
                                                                     const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const Operation op, hw_.Begin(c));
  return hw_.Hold(op, [&]() -> errs::Result<domain::printing::Inventory> {
    if (hw_.printers() == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
    return hw_.printers()->Printers(op.context(), tenant);
  });
}

}  // namespace kalvento::services::localhardware
