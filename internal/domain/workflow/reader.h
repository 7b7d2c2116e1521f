#pragma once

// Where the pharmacy's workflow policy comes from: the port the room lists
// and the order inboxes read it through.

#include "internal/domain/workflow/policy.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::workflow {

class Reader {
 public:
  virtual ~Reader() = default;
  // The pharmacy's policy merged over the defaults.
  virtual errs::Result<Policy> Workflow(const ctx::Context& ctx, const tenant::ID& tenant) = 0;
};

// The reader's policy; the defaults when there is no reader.
inline errs::Result<Policy> ReadWorkflow(const ctx::Context& ctx, const tenant::ID& tenant,
                                         Reader* reader) {
  if (reader == nullptr) return Defaults();
  return reader->Workflow(ctx, tenant);
}

}  // namespace kalvento::domain::workflow
