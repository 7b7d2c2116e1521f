#include "internal/kernel/authz/policy.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::authz {
namespace {

const tenant::ID kA = tenant::MustParse("a");
const tenant::ID kB = tenant::MustParse("b");
const tenant::ID kNone;

Principal Pharmacist(const tenant::ID& t) {
  return {Source::kRegistry, Role::kPharmacist, false, Scope::kTenant, t, true};
}
Principal TenantAdmin(const tenant::ID& t) {
  return {Source::kRegistry, Role::kAdmin, true, Scope::kTenant, t, true};
}
Principal PlatformAdmin() {
  return {Source::kRegistry, Role::kAdmin, true, Scope::kPlatform, kNone, true};
}
template <class F>
Principal With(Principal p, F change) {
  change(p);
  return p;
}

// Empty expected code: allowed.
TEST(PolicyTest, Decisions) {
  struct Case {
    std::string name;
    Principal principal;
    int capability;
    tenant::ID target;
    std::string code;
  };
  const Principal admin_flag_off = With(TenantAdmin(kA), [](Principal& p) { p.is_admin = false; });
  const Principal inactive_admin = With(TenantAdmin(kA), [](Principal& p) { p.active = false; });
  const Principal empty_tenant = With(Pharmacist(kA), [](Principal& p) { p.tenant = kNone; });
  const Principal platform_with_tenant = With(PlatformAdmin(), [](Principal& p) { p.tenant = kA; });
  const Principal no_source =
      With(TenantAdmin(kA), [](Principal& p) { p.source = static_cast<Source>(0); });
  const Principal unset_scope =
      With(TenantAdmin(kA), [](Principal& p) { p.scope = Scope::kUnset; });
  const Principal platform_pharmacist = With(PlatformAdmin(), [](Principal& p) {
    p.role = Role::kPharmacist;
    p.is_admin = false;
  });
  const Case cases[] = {
      {"pharmacist reads own", Pharmacist(kA), 3, kA, ""},
      {"pharmacist writes own", Pharmacist(kA), 4, kA, ""},
      {"pharmacist reads other", Pharmacist(kA), 3, kB, "authz.forbidden"},
      {"pharmacist writes other", Pharmacist(kA), 4, kB, "authz.forbidden"},
      {"pharmacist capability 7 own", Pharmacist(kA), 7, kA, ""},
      {"pharmacist manages staff own", Pharmacist(kA), 5, kA, "authz.tenant_admin_required"},
      {"pharmacist manages staff other", Pharmacist(kA), 5, kB, "authz.forbidden"},
      {"admin role without flag", admin_flag_off, 6, kA, "authz.tenant_admin_required"},
      {"tenant admin manages stations", TenantAdmin(kA), 6, kA, ""},
      {"tenant admin administers", TenantAdmin(kA), 8, kA, ""},
      {"tenant admin administers other", TenantAdmin(kA), 8, kB, "authz.forbidden"},
      {"inactive admin staff", inactive_admin, 5, kA, "authz.tenant_admin_required"},
      {"inactive admin reads", inactive_admin, 3, kA, "authz.forbidden"},
      {"tenant reads platform", Pharmacist(kA), 3, tenant::Platform(), "authz.forbidden"},
      {"tenant capability 1 own", Pharmacist(kA), 1, kA, ""},
      {"tenant capability 2 platform", Pharmacist(kA), 2, tenant::Platform(), "authz.forbidden"},
      {"platform capability 1 platform", PlatformAdmin(), 1, tenant::Platform(), ""},
      {"platform-scope pharmacist capability 2", platform_pharmacist, 2, tenant::Platform(), ""},
      {"platform capability 1 pharmacy", PlatformAdmin(), 1, kA, "authz.forbidden"},
      {"platform admin administers pharmacy", PlatformAdmin(), 8, kA,
       "authz.platform_admin_has_no_tenant_data"},
      {"platform admin reads pharmacy", PlatformAdmin(), 3, kA,
       "authz.platform_admin_has_no_tenant_data"},
      {"platform admin capability 9", PlatformAdmin(), 9, tenant::Platform(), ""},
      {"platform admin capability 10 on pharmacy", PlatformAdmin(), 10, kA, "authz.forbidden"},
      {"tenant admin capability 10", TenantAdmin(kA), 10, tenant::Platform(),
       "authz.platform_admin_required"},
      {"unusable principal capability 9", no_source, 9, tenant::Platform(),
       "authz.platform_admin_required"},
      {"capability 0", TenantAdmin(kA), 0, kA, "authz.forbidden"},
      {"capability 11", PlatformAdmin(), 11, tenant::Platform(), "authz.forbidden"},
      {"empty target", Pharmacist(kA), 3, kNone, "authz.forbidden"},
      {"empty tenant reads", empty_tenant, 3, kA, "authz.forbidden"},
      {"empty tenant capability 1", empty_tenant, 1, kA, "authz.forbidden"},
      {"platform scope with tenant", platform_with_tenant, 9, tenant::Platform(),
       "authz.forbidden"},
      {"platform scope with tenant reads it", platform_with_tenant, 3, kA, "authz.forbidden"},
      {"no source reads", no_source, 3, kA, "authz.forbidden"},
      {"no source manages staff", no_source, 5, kA, "authz.tenant_admin_required"},
      {"unset scope", unset_scope, 3, kA, "authz.forbidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto capability = static_cast<Capability>(c.capability);
    EXPECT_EQ(Allow(c.principal, capability, c.target), c.code.empty());
    auto result = Require(c.principal, capability, c.target);
    if (c.code.empty()) {
      EXPECT_TRUE(result);
      continue;
    }
    ASSERT_FALSE(result);
    auto fault = apperr::From(result.error());
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->code().String(), c.code);
    EXPECT_EQ(fault->Status(), 403);
    EXPECT_FALSE(fault->params());
    EXPECT_FALSE(fault->cause());
  }
}

TEST(PrincipalTest, ValidateAndTexts) {
  struct Case {
    std::string name;
    Principal principal;
    std::string message;  // empty: valid
  };
  const Case cases[] = {
      {"tenant", Pharmacist(kA), ""},
      {"platform", PlatformAdmin(), ""},
      {"source", With(Pharmacist(kA), [](Principal& p) { p.source = static_cast<Source>(2); }),
       "authz: unusable principal: source 2 is not declared"},
      {"role", With(Pharmacist(kA), [](Principal& p) { p.role = static_cast<Role>(0); }),
       "authz: unusable principal: role 0 is not declared"},
      {"platform tenant", With(PlatformAdmin(), [](Principal& p) { p.tenant = kA; }),
       "authz: unusable principal: platform scope carries tenant \"a\""},
      {"empty tenant", With(Pharmacist(kA), [](Principal& p) { p.tenant = kNone; }),
       "authz: unusable principal: tenant scope: tenant: invalid identifier: empty tenant scope"},
      {"platform id", Pharmacist(tenant::Platform()),
       "authz: unusable principal: tenant scope holds the platform identifier"},
      {"unset", With(Pharmacist(kA), [](Principal& p) { p.scope = static_cast<Scope>(7); }),
       "authz: unusable principal: scope was never set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto valid = Validate(c.principal);
    if (c.message.empty()) {
      EXPECT_TRUE(valid);
      continue;
    }
    ASSERT_FALSE(valid);
    EXPECT_EQ(valid.error().Message(), c.message);
    EXPECT_TRUE(errs::Is(valid.error(), kErrUnusablePrincipal));
  }
  auto empty_tenant = Validate(With(Pharmacist(kA), [](Principal& p) { p.tenant = kNone; }));
  EXPECT_TRUE(errs::Is(empty_tenant.error(), tenant::kErrInvalidIdentifier));

  EXPECT_EQ(String(Role::kAdmin), "admin");
  EXPECT_EQ(String(Role::kPharmacist), "pharmacist");
  EXPECT_EQ(String(static_cast<Role>(9)), "role(invalid:9)");
  EXPECT_EQ(String(Scope::kPlatform), "platform");
  EXPECT_EQ(String(Scope::kTenant), "tenant");
  EXPECT_EQ(String(static_cast<Scope>(3)), "scope(unset)");
  EXPECT_EQ(String(Source::kRegistry), "registry");
  EXPECT_EQ(String(static_cast<Source>(0)), "source(invalid:0)");
  EXPECT_EQ(Validate(static_cast<Capability>(11)).error().Message(),
            "authz: unusable principal: capability 11 is not declared");
}

}  // namespace
}  // namespace kalvento::authz
