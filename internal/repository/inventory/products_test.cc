/*
 * Exercises the product store against a layered PostgreSQL store, and its paging against an
 * in-memory one. The fixture's shared repository serves round trips, faults and sorting, while
 * other tests put a read cache, a second stack or a wrapping repository around it to provoke stale
 * lists and concurrent edits. The concurrency tests go through LocalCatalogue, so they cover the
 * path from an editor's call down to the versioned write.
 */
#include "internal/repository/inventory/products.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/domain/inventory/local_catalogue.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/inventory/inventory_test_support.h"
#include "internal/repository/readcache/cached_store.h"
#include "internal/store/changefeed/observed.h"
#include "internal/store/storetest/counting.h"
#include "internal/store/storetest/integration/stack_test_support.h"
#include "internal/store/storetest/memory_store.h"

namespace kalvento::repository::inventory {
namespace {

namespace inv = domain::inventory;

// The product store over the store layered as the application layers it, on
// a PostgreSQL schema of the test's own.
class ProductsStoreTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    // After a skip or a fatal failure in the base the store may not be there, so it must not be
    // dereferenced.
    if (IsSkipped() || HasFatalFailure()) return;
    // Products holds a plain reference to the store, so st_ has to outlive products_.
    products_ = std::make_shared<Products>(*st_);
  }

  // Bypasses the codec, which lets a test store documents that EncodeProduct would not write.
  void PutRaw(const std::string& id, const std::string& payload) {
    LayeredStoreTest::PutRaw(apo_, collection_, id, payload);
  }

  // Falls back to the message when the error carries no fault, so a failed comparison prints
  // something useful.
  static std::string Code(const errs::Error& err) {
    auto fault = apperr::From(err);
    return fault ? std::string(fault->code().String()) : err.Message();
  }

  const tenant::ID apo_ = tenant::MustParse("nord");
  const store::Collection collection_ = store::ParseCollection("products").value();
  std::shared_ptr<Products> products_;
};

TEST_F(ProductsStoreTest, RoundTripsEveryMemberAndReplaces) {
  inv::Product p = fixtures::FullProduct();
  ASSERT_TRUE(products_->Save(ctx_, apo_, p));
  EXPECT_EQ(products_->Get(ctx_, apo_, p.key).value(), p);

  inv::Product plain;
  plain.key = "plain";
  plain.active = true;
  ASSERT_TRUE(products_->Save(ctx_, apo_, plain));
  const inv::Product back = products_->Get(ctx_, apo_, "plain").value();
  EXPECT_EQ(back, plain);
  EXPECT_EQ(back.kind, inv::Kind::kUndeclared);
  EXPECT_EQ(back.source, inv::Source::kUndeclared);

  p.notes = "replaced";
  ASSERT_TRUE(products_->Save(ctx_, apo_, p));
  EXPECT_EQ(products_->Get(ctx_, apo_, p.key)->notes, "replaced");
  // Three saves under two keys leave two records: the last one replaced the first.
  EXPECT_EQ(products_->All(ctx_, apo_)->size(), 2u);
}

TEST_F(ProductsStoreTest, Faults) {
  EXPECT_EQ(Code(products_->Get(ctx_, apo_, "  ").error()), "validation.required");
  inv::Product blank;
  blank.key = " ";
  EXPECT_EQ(Code(products_->Save(ctx_, apo_, blank).error()), "validation.required");
  auto missing = products_->Get(ctx_, apo_, "unknown");
  EXPECT_EQ(Code(missing.error()), "resource.not_found");
  // The store's own error must remain reachable behind the application code.
  EXPECT_TRUE(errs::Is(missing.error(), store::kErrNotFound));
  EXPECT_EQ(Code(products_->Delete(ctx_, apo_, "unknown").error()), "resource.not_found");
  EXPECT_EQ(Code(products_->All(ctx_, tenant::ID()).error()), "internal.error");

  // Documents outside the stored form: one of them fails the whole list.
  const std::string good = EncodeProduct(fixtures::FullProduct()).value();
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string d = good;
    d.replace(d.find(from), from.size(), to);
    return d;
  };
  PutRaw("avail", with(R"("availability":4)", R"("availability":2)"));
  PutRaw("kind", with(R"("kind":"extract")", R"("kind":"Blüte")"));
  // Puts an unknown member in front of the first key member; the rest of the document stays valid.
  PutRaw("extra", with(R"("key":)", R"("extra":1,"key":)"));
  for (const char* id : {"avail", "kind", "extra"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Code(products_->Get(ctx_, apo_, id).error()), "internal.error");
  }
  EXPECT_EQ(Code(products_->All(ctx_, apo_).error()), "internal.error");
  // Delete does not decode, so a record that cannot be read can still be removed.
  ASSERT_TRUE(products_->Delete(ctx_, apo_, "avail"));
  EXPECT_EQ(Code(products_->Get(ctx_, apo_, "avail").error()), "resource.not_found");
}

TEST_F(ProductsStoreTest, ListsEveryPageSortedByTheGermanKey) {
  std::vector<std::string> names;
  for (int i = 0; i < 450; ++i) {
    inv::Product p;
    p.key = "k" + std::to_string(i);
    // Umlauts and case spread over the list so that the order is the fold's.
    const std::string stem = i % 3 == 0 ? "Ö" : (i % 3 == 1 ? "o" : "P");
    // The names run Ö1000, o999, P998, Ö997 and so on. Ö and o have to sort together before P,
    // whereas plain byte order would put the P names first.
    p.name = stem + std::to_string(1000 - i);
    ASSERT_TRUE(products_->Save(ctx_, apo_, p));
  }
  const std::vector<inv::Product> all = products_->All(ctx_, apo_).value();
  ASSERT_EQ(all.size(), 450u);
  // Sorting the result again shows only that it is stable under SortProducts; the first and last
  // names below pin the actual order. Ö1000 leads because its digits start with 1 and all others
  // with 5 to 9.
  std::vector<inv::Product> expected = all;
  inv::SortProducts(expected);
  EXPECT_EQ(all, expected);
  EXPECT_EQ(all.front().name, "Ö1000");
  EXPECT_EQ(all.back().name, "P998");
}

// Over the read cache the decoded list takes no store call while it stays,
// and a write of the catalogue, through the cache or beneath it in this
// process, is seen by the next list.
TEST_F(ProductsStoreTest, OverTheReadCacheTheListLastsUntilAWriteOfTheCatalogue) {
  auto copies = std::make_shared<readcache::Cache>(readcache::CachedCollections());
  readcache::Cache::Listen(copies, *store::changefeed::FromStore(*st_));
  copies->Trust(true);
  // The counter sits beneath the cache, so it sees just the calls that the cache passes on.
  auto counted = store::storetest::Counting::Over(st_);
  auto cached = readcache::CachedStore::Over(counted, copies);
  // The same cache is given twice: inside the layered store and by name, which is what lets the
  // decoded list be kept.
  Products over_cache(*cached, copies.get());
  const auto save = [&](Products& to, std::string key, std::string name) {
    inv::Product p;
    p.key = std::move(key);
    p.name = std::move(name);
    ASSERT_TRUE(to.Save(ctx_, apo_, p));
  };
  const auto names = [&] {
    // Held here: a loop straight over All(...).value() would run over the
    // list of a result that is gone.
    const std::vector<inv::Product> all = over_cache.All(ctx_, apo_).value();
    std::vector<std::string> out;
    for (const inv::Product& p : all) out.push_back(p.name);
    return out;
  };
  save(over_cache, "k1", "Alpha");
  EXPECT_EQ(names(), std::vector<std::string>{"Alpha"});
  const std::int64_t before = counted->calls();
  EXPECT_EQ(names(), std::vector<std::string>{"Alpha"});
  // An unchanged count proves that the second list was answered without reaching the store.
  EXPECT_EQ(counted->calls(), before);
  // Readers share the one kept list, and a write gives them a new one.
  const auto shared = over_cache.Shared(ctx_, apo_).value();
  // Compares pointers, not contents: both readers must hold the very same vector.
  EXPECT_EQ(over_cache.Shared(ctx_, apo_).value(), shared);

  // Written through the uncached repository, so the cache can learn of it only through the change
  // feed. Holding shared keeps the old vector alive, so its address cannot be reused by the new
  // one.
  save(*products_, "k2", "Beta");
  EXPECT_NE(over_cache.Shared(ctx_, apo_).value(), shared);
  EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Beta"}));
  ASSERT_TRUE(over_cache.Delete(ctx_, apo_, "k1"));
  EXPECT_EQ(names(), std::vector<std::string>{"Beta"});

  // Over the same layer without the cache named, every list is its own.
  Products unnamed(*cached);
  // Both temporaries live until the comparison is done, so differing addresses really mean two
  // lists.
  EXPECT_NE(unnamed.Shared(ctx_, apo_).value(), unnamed.Shared(ctx_, apo_).value());
  EXPECT_EQ(unnamed.Shared(ctx_, apo_).value()->size(), 1u);
}

TEST_F(ProductsStoreTest, CreateManualRaceYieldsOneRecord) {
  const inv::LocalCatalogue catalogue(products_);
  const clock::Instant now = clock::ParseRFC3339("2026-05-01T10:00:00Z").value();
  for (int round = 0; round < 5; ++round) {
    const std::string pzn = "race-" + std::to_string(round);
    // Sized up front so that each thread writes its own element and the vector never reallocates;
    // the results are read after both joins.
    std::vector<errs::Result<inv::Product>> results(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      // i is captured by value because the loop goes on changing it while the thread runs.
      threads.emplace_back([&, i] {
        results[i] = catalogue.CreateManual(
            ctx_, apo_, inv::ManualProductInput{.name = "Kush " + std::to_string(i), .pzn = pzn},
            now);
      });
    }
    for (auto& th : threads) th.join();
    int created = 0;
    int conflicts = 0;
    for (const auto& r : results) {
      if (r) {
        ++created;
      } else if (Code(r.error()) == "resource.conflict") {
        ++conflicts;
        // The conflict names the record by its key, which for a manual product is the given pzn.
        EXPECT_EQ(std::get<std::string>(*apperr::From(r.error())->params()->Find("product")), pzn);
      }
    }
    EXPECT_EQ(created, 1);
    EXPECT_EQ(conflicts, 1);
    const inv::Product stored = products_->Get(ctx_, apo_, pzn).value();
    const inv::Product& winner = results[0] ? *results[0] : *results[1];
    // The names Kush 0 and Kush 1 tell the rivals apart, so equality shows that the loser left
    // nothing behind.
    EXPECT_EQ(stored, winner);
  }
}

// The product store with a step run once right after a record is read,
// before anything is written back: another editor's write lands in between.
class Interleaved final : public inv::ProductRepository {
 public:
  explicit Interleaved(std::shared_ptr<inv::ProductRepository> inner) : inner_(std::move(inner)) {}
  errs::Result<std::vector<inv::Product>> All(const ctx::Context& c, const tenant::ID& t) override {
    return inner_->All(c, t);
  }
  errs::Result<void> Delete(const ctx::Context& c, const tenant::ID& t,
                            std::string_view key) override {
    return inner_->Delete(c, t, key);
  }
  errs::Result<inv::Product> Get(const ctx::Context& c, const tenant::ID& t,
                                 std::string_view key) override {
    // The read is finished before the step runs, so the caller is handed a product that may
    // already be out of date.
    auto got = inner_->Get(c, t, key);
    Step();
    return got;
  }
  errs::Result<void> Save(const ctx::Context& c, const tenant::ID& t,
                          const inv::Product& p) override {
    return inner_->Save(c, t, p);
  }
  errs::Result<void> Create(const ctx::Context& c, const tenant::ID& t,
                            const inv::Product& p) override {
    return inner_->Create(c, t, p);
  }
  errs::Result<inv::Product> Modify(const ctx::Context& c, const tenant::ID& t,
                                    std::string_view key, const Change& change) override {
    // The inner repository calls this after reading the record and its version and before its Put,
    // which is exactly the gap the step has to hit.
    return inner_->Modify(c, t, key, [&](inv::Product p) {
      Step();
      return change(std::move(p));
    });
  }
  std::function<void()> step;

 private:
  void Step() {
    // Emptied before it is called, so it runs at most once, and an empty step afterwards tells the
    // test that it did run.
    if (auto run = std::exchange(step, nullptr)) run();
  }
  std::shared_ptr<inv::ProductRepository> inner_;
};

TEST_F(ProductsStoreTest, TwoEditorsAtOnceNeverOverwriteEachOther) {
  // The second editor works through a stack of its own, so the two share the database rather than
  // a repository object.
  auto other_stack = OpenOther();
  ASSERT_TRUE(other_stack) << other_stack.error().Message();
  const inv::LocalCatalogue other(std::make_shared<Products>(*other_stack->app));
  auto interleaved = std::make_shared<Interleaved>(products_);
  const inv::LocalCatalogue mine(interleaved);
  const clock::Instant now = clock::ParseRFC3339("2026-05-01T10:00:00Z").value();

  struct Case {
    const char* name;
    std::function<void(const std::string& key)> between;
    // Whether the record should still exist once the other editor is done.
    bool stays;
  };
  const Case cases[] = {
      {"enriched in between",
       [&](const std::string& key) {
         ASSERT_TRUE(
             other.UpdateLocal(ctx_, apo_, key, inv::LocalEnrichment{.notes = "theirs"}, now));
       },
       true},
      {"removed in between",
       [&](const std::string& key) { ASSERT_TRUE(other.Remove(ctx_, apo_, key)); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inv::Product p = fixtures::FullProduct();
    p.key = std::string("edit-") + (c.stays ? "1" : "2");
    p.notes = "";
    ASSERT_TRUE(products_->Save(ctx_, apo_, p));
    // Set after the Save, and captures by reference; it runs inside the UpdateLocal call below,
    // while p and c are still alive.
    interleaved->step = [&] { c.between(p.key); };
    auto changed =
        mine.UpdateLocal(ctx_, apo_, p.key, inv::LocalEnrichment{.supplier = "Großhandel"}, now);
    // If the step had not run, there would have been no rival write and the checks below would
    // prove nothing.
    EXPECT_FALSE(interleaved->step) << "the other editor did not write in between";
    ASSERT_FALSE(changed) << "the enrichment overwrote the other editor's write";
    // Both cases give the same code: Write maps a version conflict and a record that vanished
    // under a positive version to resource.conflict.
    EXPECT_EQ(Code(changed.error()), "resource.conflict");
    auto stored = products_->Get(ctx_, apo_, p.key);
    // In the removal case the refused edit must not bring the record back.
    ASSERT_EQ(static_cast<bool>(stored), c.stays);
    if (c.stays) {
      EXPECT_EQ(stored->notes, "theirs");
      // The supplier is still the saved one, so no part of the refused enrichment was stored.
      EXPECT_EQ(stored->supplier, p.supplier);
    }
  }
}

TEST(ProductsPaging, ReadsPagesOfTwoHundred) {
  auto st = std::make_shared<store::storetest::MemoryStore>();
  Products products(*st);
  const ctx::Context bg;
  const tenant::ID apo = tenant::MustParse("nord");
  for (int i = 0; i < 450; ++i) {
    inv::Product p;
    p.key = "k" + std::to_string(i);
    p.name = "n" + std::to_string(i);
    ASSERT_TRUE(products.Save(bg, apo, p));
  }
  int lists = 0;
  // Installed after the saves. The hook returns an empty error, so it counts calls without making
  // them fail.
  st->FailWhile([&](const store::storetest::Call& call) {
    if (call.op == "Documents.List") ++lists;
    return errs::Error();
  });
  EXPECT_EQ(products.All(bg, apo)->size(), 450u);
  // 450 records take pages of 200, 200 and 50; a fourth call would mean that the end of the list
  // was missed.
  EXPECT_EQ(lists, 3);
}

}  // namespace
}  // namespace kalvento::repository::inventory
