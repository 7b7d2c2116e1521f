/*
 * Checks the tenant guard's three outcomes: empty, malformed and accepted scopes.
 */
#include "internal/store/tenant_check.h"

#include <gtest/gtest.h>

#include "internal/store/errors.h"

namespace kalvento::store {
namespace {

TEST(RequireTenantTest, EmptyTenantIsTheSentinelItself) {
  auto got = RequireTenant(tenant::ID());
  ASSERT_FALSE(got);
  // Plain equality, not errs::Is, so wrapping the sentinel in a joined fault would fail here.
  EXPECT_EQ(got.error(), kErrMissingTenant);
}

TEST(RequireTenantTest, InvalidScopeCarriesBothFaults) {
  // Goes through the text form because no tenant::ID can hold "Nord"; its capital "N" gives the
  // "position 0" in the message below.
  auto got = internal::RequireScopeText("Nord");
  ASSERT_FALSE(got);
  EXPECT_TRUE(errs::Is(got.error(), kErrMissingTenant));
  EXPECT_TRUE(errs::Is(got.error(), tenant::kErrInvalidIdentifier));
  EXPECT_EQ(got.error().Message(),
            "store: missing tenant scope\ntenant: invalid identifier: \"N\" at position 0");
}

TEST(RequireTenantTest, ValidScopesPass) {
  const std::vector<tenant::ID> pass = {tenant::Platform(), tenant::Demo(),
                                        *tenant::ParseScope("vododedi-staging"),
                                        tenant::MustParse("apotheke-nord_1")};
  for (const tenant::ID& id : pass) {
    SCOPED_TRACE(id.String());
    EXPECT_TRUE(RequireTenant(id));
  }
}

}  // namespace
}  // namespace kalvento::store
