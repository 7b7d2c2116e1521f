#pragma once

// Whether a store already holds rows of any of the given scopes: what a
// restore target must not, since a restore fills empty scopes only.

#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/store.h"

namespace kalvento::store::dump {

// True at the first document, index or journal row of any scope. A store
// without the raw-row capability fails.
errs::Result<bool> HoldsRows(const ctx::Context& ctx, Store& store,
                             const std::vector<tenant::ID>& scopes);

}  // namespace kalvento::store::dump
