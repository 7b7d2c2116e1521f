#pragma once

// The Documents and Journal contract that every store backend keeps, written
// once and run against each backend. A backend's test binary instantiates the
// suite with a factory of empty stores:
//
//   INSTANTIATE_TEST_SUITE_P(Memory, ContractTest,
//                            ::testing::Values(Backend{"memory", OpenMemory}),
//                            BackendName);
//
// Passing BackendName is required: it is what links the suite's tests into
// the binary. The suite writes byte-identical index values and references
// only, so backends that normalise them and backends that do not agree.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/store/store.h"

namespace kalvento::store::storetest::contract {

// One test's store and whatever keeps it alive; dropping it releases both.
class Env {
 public:
  virtual ~Env() = default;
  virtual Store& store() = 0;
};

struct Backend {
  std::string name;
  // An empty, migrated store for one test; null skips the test (no database
  // configured).
  std::function<std::unique_ptr<Env>()> open;
};

// Names the instantiated tests after the backend.
std::string BackendName(const ::testing::TestParamInfo<Backend>& info);
// Shows a backend by its name in test listings.
void PrintTo(const Backend& backend, std::ostream* os);

class ContractTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override;

  Documents& Docs() { return env_->store().Documents(); }
  store::Journal& Journal() { return env_->store().Journal(); }
  Record MustPut(const tenant::ID& t, const Collection& c, const PutRequest& req);
  JournalEntry MustAppend(const tenant::ID& t, std::string_view ref, std::string_view payload);

  const ctx::Context ctx_ = ctx::Background();
  std::unique_ptr<Env> env_;
};

}  // namespace kalvento::store::storetest::contract
