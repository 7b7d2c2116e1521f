#pragma once

// Where the pharmacy's workflow policy comes from: the port the room lists
// and the order inboxes read it through.

#include <memory>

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
  // The same policy without a copy where the reader holds it: the same
  // object for as long as the stored policy stays the same, so that a
  // caller keeping answers made under it can tell it by identity first.
  virtual errs::Result<std::shared_ptr<const Policy>> SharedWorkflow(const ctx::Context& ctx,
                                                                     const tenant::ID& tenant) {
    KV_ASSIGN_OR_RETURN(Policy policy, Workflow(ctx, tenant));
    return std::make_shared<const Policy>(std::move(policy));
  }
};

// The reader's policy; the defaults when there is no reader.
inline errs::Result<Policy> ReadWorkflow(const ctx::Context& ctx, const tenant::ID& tenant,
                                         Reader* reader) {
  if (reader == nullptr) return Defaults();
  return reader->Workflow(ctx, tenant);
}

// The reader's policy, shared; the defaults when there is no reader.
inline errs::Result<std::shared_ptr<const Policy>> ReadSharedWorkflow(const ctx::Context& ctx,
                                                                      const tenant::ID& tenant,
                                                                      Reader* reader) {
  if (reader == nullptr) {
    static const std::shared_ptr<const Policy> defaults =
        std::make_shared<const Policy>(Defaults());
    return defaults;
  }
  return reader->SharedWorkflow(ctx, tenant);
}

}  // namespace kalvento::domain::workflow
