#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "internal/store/dump/dump.h"
#include "internal/store/dump/io.h"
#include "internal/store/dump/read.h"
#include "internal/store/dump/write.h"
#include "internal/store/errors.h"
#include "internal/store/postgres/store_test_support.h"
#include "internal/store/storetest/integration/seed.h"
#include "internal/store/storetest/integration/stack.h"

namespace kalvento::store::storetest::integration {
namespace {

class DumpRestoreTest : public postgres::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto source = OpenStack(ctx_, URL(), cipher_);
    ASSERT_TRUE(source) << source.error().Message();
    source_ = *source;
    auto seeded = Seed(ctx_, *source_.app);
    ASSERT_TRUE(seeded) << seeded.error().Message();

    std::ostringstream text;
    dump::StreamOutput out(text);
    auto written = dump::Write(ctx_, &out, source_.app.get(), SeedScopes());
    ASSERT_TRUE(written) << written.error().Message();
    written_ = *written;
    text_ = text.str();
  }

  void TearDown() override {
    for (Stack* s : {&source_, &target_}) {
      if (s->app) errs::Discard(s->app->Close());
    }
    StoreTest::TearDown();
  }

  // A migrated, layered store on a further empty schema of the test's login,
  // under the same master key.
  Stack OpenEmpty(const std::string& suffix) {
    auto stack = OpenStack(ctx_, OtherSchemaURL(suffix), cipher_);
    EXPECT_TRUE(stack) << stack.error().Message();
    return stack ? *stack : Stack{};
  }

  errs::Result<dump::Manifest> Restore(Store& into) {
    std::istringstream in(text_);
    dump::StreamInput input(in);
    return dump::Read(ctx_, &input, &into);
  }

  const ctx::Context ctx_ = ctx::Background();
  Stack source_;
  Stack target_;
  dump::Manifest written_;
  std::string text_;
};

TEST_F(DumpRestoreTest, RestoredInstallationReadsSearchesAndVerifiesAsTheOriginal) {
  // 3 scopes with rows: settings, 3 products, 3 orders, 2 staff; lookups
  // 1 + 6 + 2; protocol entries 3 + 2.
  EXPECT_EQ(written_.tenants, SeedScopes());
  EXPECT_EQ(written_.documents, 3 * 9);
  EXPECT_EQ(written_.indexes, 3 * 9);
  EXPECT_EQ(written_.journal_rows, 3 * 5);
  ASSERT_EQ(written_.key_ids.size(), 1u) << "one master key seals every payload";

  std::istringstream in(text_);
  dump::StreamInput input(in);
  auto inspected = dump::Inspect(&input);
  ASSERT_TRUE(inspected) << inspected.error().Message();
  EXPECT_EQ(*inspected, written_);

  target_ = OpenEmpty("restored");
  ASSERT_TRUE(target_.app);
  auto restored = Restore(*target_.app);
  ASSERT_TRUE(restored) << restored.error().Message();
  EXPECT_EQ(*restored, written_);

  auto before = TakeSnapshot(ctx_, *source_.app, SeedScopes());
  ASSERT_TRUE(before) << before.error().Message();
  auto after = TakeSnapshot(ctx_, *target_.app, SeedScopes());
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_EQ(after->documents.size(), 3u * 4);
  EXPECT_EQ(after->journal.size(), 3u);
  EXPECT_EQ(*after, *before);
  for (const tenant::ID& scope : SeedScopes()) {
    SCOPED_TRACE(scope.String());
    const VerifyResult& verified = after->verified.at(scope.String());
    EXPECT_TRUE(verified.OK());
    EXPECT_EQ(verified.entries, scope.String() == "leer" ? 0 : 5);
  }

  // Lookup tokens and protocol references survive as tokens that the same
  // key still derives.
  for (const tenant::ID& scope : SeedScopes()) {
    const bool empty = scope.String() == "leer";
    for (const Lookup& l : SeedLookups()) {
      SCOPED_TRACE(scope.String() + " " + l.collection.String() + " " + l.field + "=" + l.value);
      auto want = source_.app->Documents().FindByIndex(ctx_, scope, l.collection, l.field, l.value);
      auto got = target_.app->Documents().FindByIndex(ctx_, scope, l.collection, l.field, l.value);
      ASSERT_TRUE(want && got);
      EXPECT_EQ(got->size(), empty ? 0 : l.matches);
      EXPECT_EQ(*got, *want);
    }
    if (empty) continue;
    for (const std::string& ref : SeedRefs()) {
      auto want = source_.app->Journal().LatestByRef(ctx_, scope, ref);
      auto got = target_.app->Journal().LatestByRef(ctx_, scope, ref);
      ASSERT_TRUE(want && got) << ref;
      EXPECT_EQ(*got, *want);
    }
  }

  // The restored store carries on where the original stopped.
  const tenant::ID nord = tenant::MustParse("nord");
  const Collection settings = *ParseCollection("settings");
  auto replaced = target_.app->Documents().Put(
      ctx_, nord, settings, {.id = "general", .payload = "{}", .expected_version = 2});
  ASSERT_TRUE(replaced) << replaced.error().Message();
  EXPECT_EQ(replaced->version, 3);
  auto appended = target_.app->Journal().Append(ctx_, nord, "order-2", "{}");
  ASSERT_TRUE(appended) << appended.error().Message();
  EXPECT_EQ(appended->seq, 6);
  EXPECT_EQ(appended->prev_hash, before->verified.at("nord").head);
  auto verified = target_.app->Journal().Verify(ctx_, nord);
  ASSERT_TRUE(verified);
  EXPECT_TRUE(verified->OK());
  EXPECT_EQ(verified->head, appended->hash);
}

TEST_F(DumpRestoreTest, RestoreIntoAStoreHoldingRowsChangesNothing) {
  // Only the last scope with rows is occupied, so the scopes before it have
  // been written inside the transaction by the time the import is refused.
  target_ = OpenEmpty("busy");
  ASSERT_TRUE(target_.app);
  const Collection products = *ParseCollection("products");
  ASSERT_TRUE(target_.app->Documents().Put(ctx_, tenant::MustParse("sued"), products,
                                           {.id = "p-9", .payload = "{}"}));
  auto before = TakeSnapshot(ctx_, *target_.app, SeedScopes());
  ASSERT_TRUE(before) << before.error().Message();

  auto refused = Restore(*target_.app);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), kErrTenantHasRows)) << refused.error().Message();

  auto after = TakeSnapshot(ctx_, *target_.app, SeedScopes());
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_EQ(*after, *before);
  EXPECT_EQ(after->documents.size(), 1u);
  EXPECT_TRUE(after->journal.empty());
}

}  // namespace
}  // namespace kalvento::store::storetest::integration
