// The runtime lays its read cache over the store's guard, so the guard's
// latch and housekeeping view are named by the step that opens the store:
// what needs them must not look for the guard in the store it is handed,
// whose outermost layer is the cache.

#include <gtest/gtest.h>

#include "app/apptest/runtime_store_test_support.h"
#include "app/wiring/handler_parts.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/store/blob/latch.h"
#include "internal/store/collections.h"

namespace kalvento::app::wiring {
namespace {

class StoreGuardTest : public apptest::MigratedStoreTest {};

TEST_F(StoreGuardTest, ShippingAndHousekeepingHonourTheLatchBeneathTheReadCache) {
  const ctx::Context c = ctx::Background();
  const tenant::ID nord = tenant::MustParse("nord");
  const store::Collection leases = *store::ParseCollection("feature-leases");
  HandlerParts p(Options{.config = RuntimeConfig()});
  ASSERT_TRUE(RefuseUnservedStart(p));
  ASSERT_TRUE(OpenStores(p));
  using Step = errs::Result<void> (*)(HandlerParts&);
  for (const Step step : {&OpenSessions, &AddForeignSystems, &AddStaffAndSignIn, &AddSettings,
                          &AddStationsAndOrders}) {
    auto done = step(p);
    ASSERT_TRUE(done) << done.error().Message();
  }
  ASSERT_NE(p.latch, nullptr);
  ASSERT_NE(p.housekeeping, nullptr);
  ASSERT_TRUE(p.o.shipping.assert_writable) << "the label purchase would not ask the latch";
  EXPECT_TRUE(p.o.shipping.assert_writable(nord));
  ASSERT_TRUE(p.housekeeping->Put(c, nord, leases, {.id = "before", .payload = "{}"}));

  p.latch->Trip(c, nord, errs::New("disk trouble"));
  auto refused = p.o.shipping.assert_writable(nord);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), store::blob::kErrPersistenceFailed));
  auto housekeeping = p.housekeeping->Put(c, nord, leases, {.id = "after", .payload = "{}"});
  ASSERT_FALSE(housekeeping);
  EXPECT_TRUE(errs::Is(housekeeping.error(), store::blob::kErrPersistenceFailed));
  errs::Discard(p.st->Close());
}

}  // namespace
}  // namespace kalvento::app::wiring
