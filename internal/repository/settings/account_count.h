#pragma once

// The staff accounts the pharmacy's settings document holds, counted for
// the showroom's check for real data.

#include <cstdint>
#include <string_view>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/repository/settings/repository.h"

namespace kalvento::repository::settings {

// The staff accounts in the pharmacy's settings document: the members of its
// "users" object, or the length of a "users" array; none without a
// document.
errs::Result<std::int64_t> CountAccounts(const ctx::Context& c,
                                         repository::settings::Repository& settings,
                                         const tenant::ID& tenant);
// The entries of a JSON text: 0 for an empty text, null or an empty object
// or array, the members of an object, the elements of an array, 1 for any
// other value.
errs::Result<std::int64_t> CountMembers(std::string_view raw);

}  // namespace kalvento::repository::settings
