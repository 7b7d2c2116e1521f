#pragma once

// Who acts: the role and scope a session carries, and the principal the
// policy decides about.

#include <cstdint>
#include <string>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::authz {

inline const errs::Error kErrUnusablePrincipal = errs::New("authz: unusable principal");

enum class Role : std::uint8_t { kAdmin = 1, kPharmacist = 2 };
enum class Scope : std::uint8_t { kUnset = 0, kPlatform = 1, kTenant = 2 };
enum class Source : std::uint8_t { kRegistry = 1 };

// "admin", "pharmacist", else "role(invalid:N)".
std::string String(Role role);
// "platform", "tenant", else "scope(unset)".
std::string String(Scope scope);
// "registry", else "source(invalid:N)".
std::string String(Source source);

errs::Result<void> Validate(Role role);
errs::Result<void> Validate(Source source);

struct Principal {
  Source source{};
  Role role{};
  // Whether the principal administers its scope.
  bool is_admin = false;
  Scope scope = Scope::kUnset;
  // Empty for the platform scope.
  tenant::ID tenant;
  // Whether the principal may act at all.
  bool active = false;
};

// Source, role and scope with its tenant, the first broken rule reported;
// is_admin and active are not looked at.
errs::Result<void> Validate(const Principal& principal);

}  // namespace kalvento::authz
