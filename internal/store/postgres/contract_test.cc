#include "internal/store/storetest/contract/contract.h"

#include <gtest/gtest.h>

#include <memory>

#include "internal/store/postgres/pgdocs_test_support.h"

namespace kalvento::store::postgres::testing {
namespace {

// A migrated store on an empty schema of its own, dropped after the test.
class PostgresEnv final : public storetest::contract::Env {
 public:
  PostgresEnv(std::unique_ptr<SchemaStores> stores, std::shared_ptr<Store> store)
      : stores_(std::move(stores)), store_(std::move(store)) {}

  store::Store& store() override { return *store_; }

 private:
  std::unique_ptr<SchemaStores> stores_;
  std::shared_ptr<Store> store_;
};

std::unique_ptr<storetest::contract::Env> OpenPostgres() {
  auto stores = SchemaStores::FromEnv(std::make_shared<TestClock>());
  if (!stores) return nullptr;
  auto schema = stores->New();
  if (!schema) return nullptr;  // New has failed the test
  return std::make_unique<PostgresEnv>(std::move(stores), schema->store);
}

using storetest::contract::ContractTest;
INSTANTIATE_TEST_SUITE_P(Postgres, ContractTest,
                         ::testing::Values(storetest::contract::Backend{"postgres", OpenPostgres}),
                         storetest::contract::BackendName);

}  // namespace
}  // namespace kalvento::store::postgres::testing
