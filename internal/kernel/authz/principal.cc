#include "internal/kernel/authz/principal.h"

#include "internal/platform/enumtable/enumtable.h"
#include "internal/platform/format/format.h"

namespace kalvento::authz {

namespace {

constexpr auto kRoles = enumtable::Of<Role>({
    {Role::kAdmin, "admin"},
    {Role::kPharmacist, "pharmacist"},
});

constexpr auto kScopes = enumtable::Of<Scope>({
    {Scope::kUnset, "scope(unset)"},
    {Scope::kPlatform, "platform"},
    {Scope::kTenant, "tenant"},
});

constexpr auto kSources = enumtable::Of<Source>({
    {Source::kRegistry, "registry"},
});

}  // namespace

std::string String(Role role) {
  if (kRoles.Named(role)) return std::string(kRoles.Name(role));
  return format::Sprintf("role(invalid:%d)", static_cast<int>(role));
}

std::string String(Scope scope) { return std::string(kScopes.NameOr(scope, "scope(unset)")); }

std::string String(Source source) {
  if (kSources.Named(source)) return std::string(kSources.Name(source));
  return format::Sprintf("source(invalid:%d)", static_cast<int>(source));
}

errs::Result<void> Validate(Role role) {
  if (role == Role::kAdmin || role == Role::kPharmacist) return {};
  return errs::Fail(
      errs::Errorf("%w: role %d is not declared", kErrUnusablePrincipal, static_cast<int>(role)));
}

errs::Result<void> Validate(Source source) {
  if (source == Source::kRegistry) return {};
  return errs::Fail(errs::Errorf("%w: source %d is not declared", kErrUnusablePrincipal,
                                 static_cast<int>(source)));
}

errs::Result<void> Validate(const Principal& p) {
  KV_TRY(Validate(p.source));
  KV_TRY(Validate(p.role));
  switch (p.scope) {
    case Scope::kPlatform:
      if (!p.tenant.IsZero()) {
        return errs::Fail(errs::Errorf("%w: platform scope carries tenant %q",
                                       kErrUnusablePrincipal, p.tenant.String()));
      }
      return {};
    case Scope::kTenant:
      if (auto valid = p.tenant.Validate(); !valid) {
        return errs::Fail(
            errs::Errorf("%w: tenant scope: %w", kErrUnusablePrincipal, valid.error()));
      }
      if (p.tenant.IsPlatform()) {
        return errs::Fail(
            errs::Errorf("%w: tenant scope holds the platform identifier", kErrUnusablePrincipal));
      }
      return {};
    case Scope::kUnset:
      break;
  }
  return errs::Fail(errs::Errorf("%w: scope was never set", kErrUnusablePrincipal));
}

}  // namespace kalvento::authz
