#pragma once

// The tenant check that every store operation runs first.

#include <string_view>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::store {

// The empty tenant gives kErrMissingTenant itself. A tenant that fails its
// own Validate gives one fault that tests as both kErrMissingTenant and the
// tenant's fault, its text the two texts joined by a line break. Every other
// tenant passes: the platform scope, "demo" and "vododedi-staging" included.
errs::Result<void> RequireTenant(const tenant::ID& tenant);

namespace internal {
// RequireTenant over a scope's text, so that texts no tenant::ID can hold are
// checked the same way.
errs::Result<void> RequireScopeText(std::string_view text);
}  // namespace internal

}  // namespace kalvento::store
