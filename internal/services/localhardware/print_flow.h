#pragma once

// The print-flow journal of the workstation's hardware record.

#include <optional>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/localhardware/hardware.h"
#include "internal/services/localhardware/print_journal.h"

namespace kalvento::services::localhardware {

class HardwarePrintFlow final : public PrintFlowJournal {
 public:
  explicit HardwarePrintFlow(NetworkLocalHardware& hardware) : hw_(hardware) {}

  errs::Result<std::optional<LocalPrintFlow>> PrintFlow(const ctx::Context& c) override;
  errs::Result<void> SavePrintFlow(const ctx::Context& c, const LocalPrintFlow& flow) override;

 private:
  NetworkLocalHardware& hw_;
};

}  // namespace kalvento::services::localhardware
