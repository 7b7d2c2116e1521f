#include "internal/store/storetest/memory_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/store/errors.h"
#include "internal/store/storetest/contract/contract.h"

namespace kalvento::store::storetest {
namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

Collection Coll(std::string_view name) { return ParseCollection(name).value(); }

// A fresh memory store per contract test.
class MemoryEnv final : public contract::Env {
 public:
  Store& store() override { return store_; }

 private:
  MemoryStore store_;
};

using contract::ContractTest;
INSTANTIATE_TEST_SUITE_P(Memory, ContractTest,
                         ::testing::Values(contract::Backend{
                             "memory", [] { return std::make_unique<MemoryEnv>(); }}),
                         contract::BackendName);

class MemoryStoreTest : public ::testing::Test {
 protected:
  // A test clock that stands still unless moved.
  clock::Instant now_ = clock::Instant(std::chrono::hours(24 * 20000));
  MemoryStore store_{[this] { return now_; }};
  ctx::Context ctx_ = ctx::Background();
  tenant::ID t_ = tenant::MustParse("apo1");
  Collection products_ = Coll("products");
  Documents& docs_ = store_.Documents();

  Record MustPut(std::string id, std::int64_t expected = kAnyVersion,
                 std::vector<IndexEntry> indexes = {}) {
    auto r = docs_.Put(
        ctx_, t_, products_,
        {.id = id, .payload = "p-" + id, .indexes = indexes, .expected_version = expected});
    EXPECT_TRUE(r) << r.error().Message();
    return r.value_or(Record{});
  }
};

TEST_F(MemoryStoreTest, ReplacementKeepsCreationAndStampsStrictlyLater) {
  now_ += nanoseconds(1500);  // truncated to whole microseconds
  Record first = MustPut("a");
  EXPECT_EQ(first.version, 1);
  EXPECT_EQ(first.created_at, clock::TruncateMicros(now_));
  EXPECT_EQ(first.updated_at, first.created_at);
  EXPECT_EQ(first.payload, "p-a");
  Record second = MustPut("a");  // the clock has not moved
  EXPECT_EQ(second.version, 2);
  EXPECT_EQ(second.created_at, first.created_at);
  EXPECT_EQ(second.updated_at, first.updated_at + microseconds(1));
  auto got = docs_.Get(ctx_, t_, products_, "a");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, second);
}

TEST_F(MemoryStoreTest, ChecksTenantAndCollection) {
  struct Case {
    const char* name;
    tenant::ID tenant;
    Collection collection;
    errs::Error want;
  } cases[] = {
      {"no tenant", tenant::ID(), products_, kErrMissingTenant},
      {"zero collection", t_, Collection(), kErrUnknownCollection},
      {"journal collection", t_, Coll("protocol"), kErrAppendOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto put = docs_.Put(ctx_, c.tenant, c.collection, {.id = "x"});
    ASSERT_FALSE(put);
    EXPECT_TRUE(errs::Is(put.error(), c.want)) << put.error().Message();
    auto list = docs_.List(ctx_, c.tenant, c.collection, {});
    ASSERT_FALSE(list);
    EXPECT_TRUE(errs::Is(list.error(), c.want)) << list.error().Message();
  }
  EXPECT_TRUE(errs::Is(store_.Journal().Head(ctx_, tenant::ID()).error(), kErrMissingTenant));

  auto [cancelled, cancel] = ctx::WithCancel(ctx_);
  cancel();
  EXPECT_EQ(docs_.Get(cancelled, t_, products_, "a").error(), ctx::kCanceled);
}

TEST_F(MemoryStoreTest, TenantsAndCollectionsAreSeparate) {
  MustPut("a");
  EXPECT_TRUE(
      errs::Is(docs_.Get(ctx_, tenant::MustParse("apo2"), products_, "a").error(), kErrNotFound));
  EXPECT_TRUE(errs::Is(docs_.Get(ctx_, t_, Coll("stations"), "a").error(), kErrNotFound));
  EXPECT_TRUE(docs_.Delete(ctx_, t_, products_, "a"));
  EXPECT_TRUE(errs::Is(docs_.Delete(ctx_, t_, products_, "a").error(), kErrNotFound));
}

TEST_F(MemoryStoreTest, ListPagesByCreationThenIdBothWays) {
  // b and c share their creation instant; the id breaks the tie.
  store_.Seed(t_, {.collection = products_, .id = "c", .created_at = now_});
  store_.Seed(t_, {.collection = products_, .id = "b", .created_at = now_});
  store_.Seed(t_, {.collection = products_, .id = "a", .created_at = now_ + microseconds(5)});
  store_.Seed(t_, {.collection = products_, .id = "z", .created_at = now_ - microseconds(5)});

  auto walk = [&](bool descending) {
    std::vector<std::string> ids;
    ListQuery q{.limit = 3, .descending = descending};
    int pages = 0;
    do {
      auto page = docs_.List(ctx_, t_, products_, q);
      EXPECT_TRUE(page);
      if (!page) break;
      for (const Record& r : page->records) ids.push_back(r.id);
      q.after = page->next_cursor;
      ++pages;
    } while (!q.after.empty() && pages < 10);
    EXPECT_EQ(pages, 2);
    return ids;
  };
  EXPECT_EQ(walk(false), (std::vector<std::string>{"z", "b", "c", "a"}));
  EXPECT_EQ(walk(true), (std::vector<std::string>{"a", "c", "b", "z"}));

  // A page that ends exactly at the last record has no cursor.
  auto exact = docs_.List(ctx_, t_, products_, {.limit = 4});
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->records.size(), 4u);
  EXPECT_TRUE(exact->next_cursor.empty());

  for (const char* bad : {"garbage", "c:x", "cx1:a"}) {
    SCOPED_TRACE(bad);
    auto r = docs_.List(ctx_, t_, products_, {.after = bad});
    ASSERT_FALSE(r);
    EXPECT_TRUE(errs::Is(r.error(), kErrNotFound));
  }
}

TEST_F(MemoryStoreTest, FindByIndexMatchesExactly) {
  MustPut("b", kAnyVersion, {{"code", "X1"}});
  MustPut("a", kAnyVersion, {{"code", "X1"}, {"name", "n"}});
  MustPut("c", kAnyVersion, {{"code", "x1"}});
  auto found = docs_.FindByIndex(ctx_, t_, products_, "code", "X1");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].id, "b");  // created first
  EXPECT_EQ((*found)[1].id, "a");
  // A write replaces the whole index set.
  MustPut("a", kAnyVersion, {});
  EXPECT_EQ(docs_.FindByIndex(ctx_, t_, products_, "code", "X1")->size(), 1u);
  EXPECT_TRUE(docs_.FindByIndex(ctx_, t_, products_, "name", "n")->empty());
}

TEST_F(MemoryStoreTest, InTxInstallsOnSuccessAndDiscardsOnFailure) {
  const errs::Error boom = errs::New("boom");
  auto failed = store_.InTx(ctx_, [&](Store& tx) -> errs::Result<void> {
    KV_TRY(tx.Documents().Put(ctx_, t_, products_, {.id = "gone"}));
    // Inside the transaction its own write is visible, outside it is not.
    EXPECT_TRUE(tx.Documents().Get(ctx_, t_, products_, "gone"));
    EXPECT_FALSE(docs_.Get(ctx_, t_, products_, "gone"));
    return errs::Fail(boom);
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), boom);
  EXPECT_EQ(store_.Count(t_, products_), 0u);

  auto ok = store_.InTx(ctx_, [&](Store& tx) -> errs::Result<void> {
    KV_TRY(tx.Documents().Put(ctx_, t_, products_, {.id = "kept"}));
    // Nested: the same transaction.
    return tx.InTx(ctx_, [&](Store& inner) -> errs::Result<void> {
      EXPECT_EQ(&inner, &tx);
      KV_TRY(inner.Journal().Append(ctx_, t_, "r", "p"));
      EXPECT_FALSE(inner.Close());
      return {};
    });
  });
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(store_.Count(t_, products_), 1u);
  EXPECT_EQ(store_.Journal().Head(ctx_, t_)->seq, 1);
  EXPECT_EQ(store_.Commits(), 1);
}

TEST_F(MemoryStoreTest, InTxRunsAgainWhenWrittenMeanwhileThenGivesUp) {
  int runs = 0;
  auto once = store_.InTx(ctx_, [&](Store& tx) -> errs::Result<void> {
    if (++runs == 1) MustPut("outside");  // another writer between begin and commit
    KV_TRY(tx.Documents().Put(ctx_, t_, products_, {.id = "inside"}));
    return {};
  });
  ASSERT_TRUE(once) << once.error().Message();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(store_.Count(t_, products_), 2u);

  runs = 0;
  auto never = store_.InTx(ctx_, [&](Store& tx) -> errs::Result<void> {
    ++runs;
    MustPut("outside");
    KV_TRY(tx.Documents().Put(ctx_, t_, products_, {.id = "x"}));
    return {};
  });
  ASSERT_FALSE(never);
  EXPECT_TRUE(errs::Is(never.error(), kErrTxConflict));
  EXPECT_EQ(runs, 5);
  EXPECT_TRUE(errs::Is(docs_.Get(ctx_, t_, products_, "x").error(), kErrNotFound));
}

TEST_F(MemoryStoreTest, InjectedFaults) {
  const errs::Error down = errs::New("disk gone");
  std::vector<std::string> seen;
  store_.FailNext([&](std::string_view op) {
    seen.emplace_back(op);
    return op == "Documents.Put" ? down : errs::Error();
  });
  EXPECT_TRUE(docs_.Get(ctx_, t_, products_, "a").error() != down);
  auto put = docs_.Put(ctx_, t_, products_, {.id = "a"});
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error(), down);
  EXPECT_EQ(store_.Count(t_, products_), 0u);
  MustPut("a");  // the hook fired once and is gone
  EXPECT_EQ(seen, (std::vector<std::string>{"Documents.Get", "Documents.Put"}));

  // A lasting hook that looks at the whole call, inside transactions too.
  store_.FailWhile([&](const Call& call) {
    return call.op == "Documents.Delete" && call.id == "a" && call.in_tx ? down : errs::Error();
  });
  EXPECT_EQ(
      store_.InTx(ctx_, [&](Store& tx) { return tx.Documents().Delete(ctx_, t_, products_, "a"); })
          .error(),
      down);
  EXPECT_EQ(
      store_.InTx(ctx_, [&](Store& tx) { return tx.Documents().Delete(ctx_, t_, products_, "a"); })
          .error(),
      down);
  store_.ClearFaults();
  EXPECT_TRUE(docs_.Delete(ctx_, t_, products_, "a"));

  ASSERT_TRUE(store_.Close());
  EXPECT_TRUE(store_.Closed());
  EXPECT_FALSE(docs_.Get(ctx_, t_, products_, "a"));
}

}  // namespace
}  // namespace kalvento::store::storetest
