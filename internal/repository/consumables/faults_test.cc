/*
 * Makes every store call fail with one chosen error and checks what five repository operations
 * hand back: the code a caller sees, and the injected error still in the chain behind it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/consumables/repository.h"
#include "internal/store/errors.h"
#include "internal/store/storetest/memory_store.h"

namespace kalvento::repository::consumables {
namespace {

// What every operation answers for each kind of store failure.
TEST(RepositoryFaultsTest, StoreFailuresAreMapped) {
  const ctx::Context ctx = ctx::Background();
  const tenant::ID nord = tenant::MustParse("nord");
  const errs::Error boom = errs::New("boom");
  const errs::Error unavailable = apperr::New("internal.unavailable");
  // The sentinel sits inside another error, so the mapping finds it only by searching the chain
  // with errs::Is; a plain comparison would miss it.
  const errs::Error scope = errs::Errorf("wrapped: %w", store::kErrMissingTenant);

  struct Case {
    const char* name;
    errs::Error injected;
    apperr::Code want;
  };
  const Case cases[] = {
      {"plain failure", boom, "internal.error"},
      {"fault passes", unavailable, "internal.unavailable"},
      {"missing tenant scope", scope, "tenant.unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = std::make_shared<store::storetest::MemoryStore>();
    Repository repo(*st);
    // The tenant and the id are valid, so the checks ahead of the store pass and the error comes
    // from the store call itself, for NextSequence from within its transaction.
    st->FailWhile([&](const store::storetest::Call&) { return c.injected; });
    const errs::Error errors[] = {
        repo.Delete(ctx, nord, "vm-1").error(),
        repo.Get(ctx, nord, "vm-1").error(),
        repo.List(ctx, nord).error(),
        repo.NextSequence(ctx, nord).error(),
        repo.Save(ctx, nord, domain::consumables::Consumable{.id = "vm-1", .name = "a"}).error(),
    };
    for (const errs::Error& err : errors) {
      auto fault = apperr::From(err);
      ASSERT_TRUE(fault) << err.Message();
      EXPECT_EQ(fault->code(), c.want);
      // The failure stays reachable for the logs.
      EXPECT_TRUE(errs::Is(err, c.injected)) << err.Message();
    }
  }
}

}  // namespace
}  // namespace kalvento::repository::consumables
