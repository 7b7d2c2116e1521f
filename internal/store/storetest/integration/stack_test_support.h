#pragma once

// Test fixture for code that runs over the store as the application layers
// it, on a PostgreSQL schema of the test's own: the stack is opened before
// each test and closed after it. A derived fixture builds what it tests over
// st_ in its own SetUp, after this one's, and returns there when the test is
// skipped or has failed.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/postgres/store_test_support.h"
#include "internal/store/records.h"
#include "internal/store/store.h"
#include "internal/store/storetest/integration/stack.h"

namespace kalvento::store::storetest::integration::testing {

class LayeredStoreTest : public postgres::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto stack = OpenStack(ctx_, URL(), cipher_);
    ASSERT_TRUE(stack) << stack.error().Message();
    stack_ = *stack;
    st_ = stack_.app;
  }

  void TearDown() override {
    // The test is over: a failing close has nothing left to spoil.
    if (st_) errs::Discard(st_->Close());
    for (const Stack& other : others_) errs::Discard(other.app->Close());
    StoreTest::TearDown();
  }

  // Another stack on the same schema, with its own pool and layers (a second
  // process's view); closed after the test.
  errs::Result<Stack> OpenOther() {
    KV_ASSIGN_OR_RETURN(Stack stack, OpenStack(ctx_, URL(), cipher_));
    others_.push_back(stack);
    return stack;
  }

  // Writes a document behind the back of the code under test, over whatever
  // is stored.
  void PutRaw(const tenant::ID& tenant, const Collection& collection, std::string_view id,
              std::string_view payload) {
    auto put = st_->Documents().Put(ctx_, tenant, collection,
                                    PutRequest{.id = std::string(id),
                                               .payload = std::string(payload),
                                               .expected_version = kAnyVersion});
    ASSERT_TRUE(put) << put.error().Message();
  }

  const ctx::Context ctx_ = ctx::Background();
  Stack stack_;
  // The outermost layer of stack_, as the application's code sees it.
  std::shared_ptr<Store> st_;

 private:
  std::vector<Stack> others_;
};

}  // namespace kalvento::store::storetest::integration::testing
