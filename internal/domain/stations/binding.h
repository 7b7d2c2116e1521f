#pragma once

// The station a workstation works at in one pharmacy, as the trusted-
// workstation step of the API asks it.

#include <memory>
#include <string>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::stations {

// The station bound to this workstation in one pharmacy.
struct WorkstationStation {
  std::string id;
  std::string label;
  std::string room;
};

// The workstation this handler serves: its station in a pharmacy, bound on
// first use.
class WorkstationBinding {
 public:
  virtual ~WorkstationBinding() = default;
  virtual errs::Result<WorkstationStation> Current(const ctx::Context& c,
                                                   const tenant::ID& tenant) = 0;
};

class Workstation;

// The binding of one workstation's lookup; none for none.
std::unique_ptr<WorkstationBinding> BindingOf(std::shared_ptr<Workstation> workstation);

}  // namespace kalvento::domain::stations
