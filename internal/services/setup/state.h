#pragma once

// Whether first-run set-up is still required, as the set-up gate and the
// set-up routes ask it.

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::setup {

// Whether first-run set-up is still required.
class SetupState {
 public:
  virtual ~SetupState() = default;
  virtual errs::Result<bool> Required(const ctx::Context& c) = 0;
};

}  // namespace kalvento::setup
