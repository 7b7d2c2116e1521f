#include "internal/store/tenant_check.h"

#include "internal/store/errors.h"

namespace kalvento::store {

namespace internal {

errs::Result<void> RequireScopeText(std::string_view text) {
  if (text.empty()) return errs::Fail(kErrMissingTenant);
  // ParseScope accepts exactly what tenant::ID::Validate accepts.
  if (auto scope = tenant::ParseScope(text); !scope) {
    return errs::Fail(errs::Join({kErrMissingTenant, scope.error()}));
  }
  return {};
}

}  // namespace internal

// Every tenant::ID that exists has passed its own validation, so the invalid
// branch is reached only through the text form; one path serves both.
errs::Result<void> RequireTenant(const tenant::ID& tenant) {
  return internal::RequireScopeText(tenant.String());
}

}  // namespace kalvento::store
