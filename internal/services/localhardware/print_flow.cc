#include "internal/services/localhardware/print_flow.h"

namespace kalvento::services::localhardware {

using Operation = NetworkLocalHardware::Operation;

errs::Result<std::optional<LocalPrintFlow>> HardwarePrintFlow::PrintFlow(const ctx::Context& c) {
  KV_ASSIGN_OR_RETURN(const Operation op, hw_.Begin(c));
  sync::ReaderMutexLock l(hw_.access_);
  KV_TRY(hw_.RecordInOrder(op));
  return hw_.record_->flow();
}

errs::Result<void> HardwarePrintFlow::SavePrintFlow(const ctx::Context& c,
                                                    const LocalPrintFlow& flow) {
  KV_ASSIGN_OR_RETURN(const Operation op, hw_.Begin(c));
  sync::WriterMutexLock l(hw_.access_);
  KV_TRY(hw_.RecordInOrder(op));
  NetworkHardwareRecord& record = *hw_.record_;
  return record.SaveWorkflowState(record.capture(), record.profile(), record.print(), flow,
                                  record.devices());
}

}  // namespace kalvento::services::localhardware
