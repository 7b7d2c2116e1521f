#include "internal/services/localhardware/print_flow.h"

namespace kalvento::services::localhardware {

using Operation = NetworkLocalHardware::Operation;

errs::Result<std::optional<LocalPrintFlow>> HardwarePrintFlow::PrintFlow(const ctx::Context& c) {
  KV_ASSIGN_OR_RETURN(const Operation op, hw_.Begin(c));
  return hw_.Read(op, [](const NetworkHardwareRecord& record) {
    return errs::Result<std::optional<LocalPrintFlow>>(record.flow());
  });
}

errs::Result<void> HardwarePrintFlow::SavePrintFlow(const ctx::Context& c,
                                                    const LocalPrintFlow& flow) {
  KV_ASSIGN_OR_RETURN(const Operation op, hw_.Begin(c));
  return hw_.Write(op, [&](NetworkHardwareRecord& record) {
    return record.SaveWorkflowState(record.capture(), record.profile(), record.print(), flow,
                                    record.devices());
  });
}

}  // namespace kalvento::services::localhardware
