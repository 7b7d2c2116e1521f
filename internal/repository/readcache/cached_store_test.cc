// The cache over the real store: reads that hit take no store call, and a
// write is seen by the next read in this process (the change feed) and,
// once announced, in another process (a second store on the database).

#include "internal/repository/readcache/cached_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "internal/store/changefeed/observed.h"
#include "internal/store/errors.h"
#include "internal/store/postgres/listener.h"
#include "internal/store/postgres/store_test_support.h"
#include "internal/store/storetest/counting.h"

namespace kalvento::repository::readcache {
namespace {

using namespace std::chrono_literals;

// A layer that runs a hook after each read of the store beneath returned:
// the moment a write may fall between a read and the keeping of its result.
class AfterRead final : public store::ForwardingStore {
 public:
  static std::shared_ptr<AfterRead> Over(std::shared_ptr<store::Store> inner) {
    store::Store& ref = *inner;
    return std::shared_ptr<AfterRead>(new AfterRead(std::move(inner), ref));
  }
  store::Documents& Documents() override { return documents_; }
  store::Journal& Journal() override { return inner().Journal(); }
  std::function<void()> hook;

 private:
  class Docs final : public store::ForwardingDocuments {
   public:
    Docs(store::Documents& inner, AfterRead& owner) : ForwardingDocuments(inner), owner_(owner) {}
    errs::Result<store::Record> Get(const ctx::Context& ctx, const tenant::ID& tenant,
                                    const store::Collection& collection,
                                    std::string_view id) override {
      auto read = inner().Get(ctx, tenant, collection, id);
      if (auto hook = std::exchange(owner_.hook, nullptr)) hook();
      return read;
    }

   private:
    AfterRead& owner_;
  };
  AfterRead(std::shared_ptr<store::Store> owned, store::Store& inner)
      : ForwardingStore(std::move(owned), inner), documents_(inner.Documents(), *this) {}
  std::unique_ptr<store::Store> WrapTx(store::Store& tx) override {
    return std::unique_ptr<store::Store>(new AfterRead(nullptr, tx));
  }
  Docs documents_;
};

class CachedStoreTest : public store::postgres::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Announcements reach every schema's listener: a pharmacy of the test's
    // own keeps other tests' writes away from its copies.
    pharmacy_ = tenant::MustParse(name_);
    auto backend = OpenStore({store::postgres::WithAnnouncedCollections(CachedCollections())});
    ASSERT_TRUE(backend) << backend.error().Message();
    ASSERT_TRUE((*backend)->Migrate(ctx::Background()));
    backend_ = *backend;
    observed_ = store::changefeed::Observe(backend_);
    after_read_ = AfterRead::Over(observed_);
    counted_ = store::storetest::Counting::Over(after_read_);
    cache_ = std::make_shared<Cache>(CachedCollections());
    Cache::Listen(cache_, *store::changefeed::FromStore(*observed_));
    cached_ = CachedStore::Over(counted_, cache_);
  }
  void TearDown() override {
    listener_.reset();
    if (cached_) {
      EXPECT_TRUE(cached_->Close());
    }
    StoreTest::TearDown();
  }

  // The payload of the settings document as read through the cache.
  std::string ReadSettings() {
    auto r = cached_->Documents().Get(ctx::Background(), pharmacy_, settings_, "settings");
    if (!r) return errs::Is(r.error(), store::kErrNotFound) ? "missing" : r.error().Message();
    return r->payload;
  }
  void Write(store::Store& st, std::string payload) {
    ASSERT_TRUE(st.Documents().Put(
        ctx::Background(), pharmacy_, settings_,
        {.id = "settings", .payload = std::move(payload), .expected_version = store::kAnyVersion}));
  }
  // Reads twice and answers whether the second read reached the store.
  bool SecondReadReachesStore() {
    ReadSettings();
    const std::int64_t before = counted_->calls();
    ReadSettings();
    return counted_->calls() != before;
  }

  const store::Collection settings_ = store::ParseCollection("settings").value();
  tenant::ID pharmacy_;
  std::shared_ptr<store::postgres::Store> backend_;
  std::shared_ptr<store::changefeed::Observed> observed_;
  std::shared_ptr<AfterRead> after_read_;
  std::shared_ptr<store::storetest::Counting> counted_;
  std::shared_ptr<Cache> cache_;
  std::shared_ptr<CachedStore> cached_;
  std::unique_ptr<store::postgres::PlatformListener> listener_;
};

TEST_F(CachedStoreTest, KeepsNothingUntilTrustedAndForgetsOnEveryWriteOfThisProcess) {
  // Untrusted (no announcements heard yet): every read goes to the store.
  EXPECT_EQ(ReadSettings(), "missing");
  EXPECT_TRUE(SecondReadReachesStore());

  cache_->Trust(true);
  EXPECT_EQ(ReadSettings(), "missing");
  EXPECT_FALSE(SecondReadReachesStore());  // a missing document is remembered too

  // Written beneath the cache, through the change feed's layer: the next
  // read sees it.
  Write(*observed_, R"({"a":1})");
  EXPECT_EQ(ReadSettings(), R"({"a":1})");
  EXPECT_FALSE(SecondReadReachesStore());

  // The same payload again: nothing shown changed, but the version did.
  auto before = cached_->Documents().Get(ctx::Background(), pharmacy_, settings_, "settings");
  ASSERT_TRUE(before);
  Write(*observed_, R"({"a":1})");
  auto after = cached_->Documents().Get(ctx::Background(), pharmacy_, settings_, "settings");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->version, before->version + 1);

  // Through the cache in a transaction: seen after the commit; reads inside
  // the transaction go to the store.
  ASSERT_TRUE(cached_->InTx(ctx::Background(), [&](store::Store& tx) -> errs::Result<void> {
    KV_TRY(tx.Documents().Put(ctx::Background(), pharmacy_, settings_,
                              {.id = "settings", .payload = R"({"a":2})", .expected_version = 2}));
    KV_ASSIGN_OR_RETURN(store::Record inside,
                        tx.Documents().Get(ctx::Background(), pharmacy_, settings_, "settings"));
    EXPECT_EQ(inside.payload, R"({"a":2})");
    return {};
  }));
  EXPECT_EQ(ReadSettings(), R"({"a":2})");

  // Lists are kept and forgotten alike.
  const store::Collection staff = store::ParseCollection("staff").value();
  auto list = [&] { return cached_->Documents().List(ctx::Background(), pharmacy_, staff, {}); };
  ASSERT_TRUE(list());
  std::int64_t calls = counted_->calls();
  ASSERT_EQ(list()->records.size(), 0u);
  EXPECT_EQ(counted_->calls(), calls);
  ASSERT_TRUE(observed_->Documents().Put(
      ctx::Background(), pharmacy_, staff,
      {.id = "acc-1", .payload = "{}", .expected_version = store::kCreateOnly}));
  EXPECT_EQ(list()->records.size(), 1u);

  // Other pharmacies and collections outside the cache are not served from
  // it; an invalid pharmacy is refused as the store refuses it.
  const store::Collection batches = store::ParseCollection("batches").value();
  calls = counted_->calls();
  errs::Discard(cached_->Documents().Get(ctx::Background(), pharmacy_, batches, "b"));
  errs::Discard(cached_->Documents().Get(ctx::Background(), pharmacy_, batches, "b"));
  EXPECT_EQ(counted_->calls(), calls + 2);
  auto refused = cached_->Documents().Get(ctx::Background(), tenant::ID(), settings_, "settings");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), store::kErrMissingTenant));

  // Losing the announcements forgets everything.
  cache_->Trust(false);
  EXPECT_TRUE(SecondReadReachesStore());
}

TEST_F(CachedStoreTest, AReadOvertakenByAWriteKeepsNothing) {
  cache_->Trust(true);
  Write(*observed_, R"({"v":"old"})");
  // The read has its answer from the store; before it keeps it, another
  // request commits a newer document.
  after_read_->hook = [&] { Write(*observed_, R"({"v":"new"})"); };
  EXPECT_EQ(ReadSettings(), R"({"v":"old"})");
  EXPECT_EQ(ReadSettings(), R"({"v":"new"})");
}

// What a repository makes of the copies lives and dies with them: kept
// only under the generation its reads began with, forgotten on a write.
TEST_F(CachedStoreTest, AMadeValueIsForgottenWithItsCollection) {
  cache_->Trust(true);

  // Made from a read: kept, then forgotten by a write beneath the cache.
  const auto make = [&](std::string_view name) {
    Cache::Ticket ticket;
    EXPECT_EQ(cache_->FindMade<std::string>(pharmacy_, "settings", name, ticket), nullptr);
    auto made = std::make_shared<const std::string>("made:" + ReadSettings());
    cache_->KeepMade<std::string>(pharmacy_, "settings", name, made, ticket);
  };
  const auto found = [&](std::string_view name) -> std::string {
    Cache::Ticket ticket;
    auto kept = cache_->FindMade<std::string>(pharmacy_, "settings", name, ticket);
    // What decides where a request runs says the same as the finding.
    EXPECT_EQ(cache_->HoldsMade(pharmacy_, "settings", name), kept != nullptr) << name;
    return kept ? *kept : "none";
  };
  Write(*observed_, R"({"v":1})");
  make("a");
  EXPECT_EQ(found("a"), R"(made:{"v":1})");
  EXPECT_EQ(found("b"), "none");
  Write(*observed_, R"({"v":2})");
  EXPECT_EQ(found("a"), "none");

  // A write between the ticket and the keeping: nothing kept.
  Cache::Ticket ticket;
  ASSERT_EQ(cache_->FindMade<std::string>(pharmacy_, "settings", "a", ticket), nullptr);
  auto stale = std::make_shared<const std::string>("made:" + ReadSettings());
  Write(*observed_, R"({"v":3})");
  cache_->KeepMade<std::string>(pharmacy_, "settings", "a", stale, ticket);
  EXPECT_EQ(found("a"), "none");

  // Announcements no longer heard: nothing is held.
  make("a");
  EXPECT_NE(found("a"), "none");
  cache_->Trust(false);
  EXPECT_EQ(found("a"), "none");
}

TEST_F(CachedStoreTest, AnotherProcesssWriteIsSeenOnceAnnounced) {
  listener_ = std::make_unique<store::postgres::PlatformListener>(
      *backend_, store::postgres::PlatformEvents{
                     .on_listening = [cache = cache_] { cache->Trust(true); },
                     .on_change = {},
                     .on_document =
                         [cache = cache_](const store::postgres::AnnouncedDocument& d) {
                           cache->Forget(d.tenant, d.collection);
                         },
                     .on_lost = [cache = cache_] { cache->Trust(false); }});
  Write(*observed_, R"({"v":1})");
  // Trusted once the listener runs.
  for (int i = 0; i < 500 && SecondReadReachesStore(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(SecondReadReachesStore());
  EXPECT_EQ(ReadSettings(), R"({"v":1})");

  // A second store on the database: its change feed is not this one's.
  auto other = OpenStore({store::postgres::WithAnnouncedCollections(CachedCollections())});
  ASSERT_TRUE(other) << other.error().Message();
  Write(**other, R"({"v":2})");
  ASSERT_TRUE((*other)->Close());
  bool seen = false;
  for (int i = 0; i < 500 && !seen; ++i) {
    if (i > 0) std::this_thread::sleep_for(10ms);
    seen = ReadSettings() == R"({"v":2})";
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace kalvento::repository::readcache
