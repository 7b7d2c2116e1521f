#include "internal/store/changefeed/observed.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "internal/store/errors.h"
#include "internal/store/storetest/memory_store.h"

namespace kalvento::store::changefeed {
namespace {

using store::storetest::MemoryStore;

class ObservedTest : public ::testing::Test {
 protected:
  const ctx::Context bg_ = ctx::Background();
  const tenant::ID nord_ = tenant::MustParse("nord");
  const store::Collection stations_ = *store::ParseCollection("stations");
  const store::Collection leases_ = *store::ParseCollection("feature-leases");
  std::shared_ptr<MemoryStore> mem_ = std::make_shared<MemoryStore>();
  std::shared_ptr<Observed> observed_ = Observe(mem_);
};

// What a call looked like when it reached the inner store.
struct Seen {
  std::string op, tenant, collection, id;
  friend bool operator==(const Seen&, const Seen&) = default;
};

TEST_F(ObservedTest, EveryOperationReachesTheInnerStoreAndItsFaultComesBackUntouched) {
  store::Documents& docs = observed_->Documents();
  store::Journal& journal = observed_->Journal();
  // Each call yields its fault, or the absent error when it succeeded.
  auto fault = [](const auto& result) { return result ? errs::Error() : result.error(); };
  struct Case {
    Seen want;
    std::function<errs::Error()> call;
  };
  const Case cases[] = {
      {{"Documents.Delete", "nord", "stations", "s1"},
       [&] { return fault(docs.Delete(bg_, nord_, stations_, "s1")); }},
      {{"Documents.FindByIndex", "nord", "stations", ""},
       [&] { return fault(docs.FindByIndex(bg_, nord_, stations_, "code", "x")); }},
      {{"Documents.Get", "nord", "stations", "s1"},
       [&] { return fault(docs.Get(bg_, nord_, stations_, "s1")); }},
      {{"Documents.List", "nord", "stations", ""},
       [&] { return fault(docs.List(bg_, nord_, stations_, {})); }},
      // A collection without topics: a write of one with topics reads the
      // stored document first.
      {{"Documents.Put", "nord", "feature-leases", "s1"},
       [&] { return fault(docs.Put(bg_, nord_, leases_, {.id = "s1"})); }},
      {{"Journal.Append", "nord", "", "ref"},
       [&] { return fault(journal.Append(bg_, nord_, "ref", "{}")); }},
      {{"Journal.Head", "nord", "", ""}, [&] { return fault(journal.Head(bg_, nord_)); }},
      {{"Journal.LatestByRef", "nord", "", "ref"},
       [&] { return fault(journal.LatestByRef(bg_, nord_, "ref")); }},
      {{"Journal.Read", "nord", "", ""}, [&] { return fault(journal.Read(bg_, nord_, 1, 10)); }},
      {{"Journal.Verify", "nord", "", ""}, [&] { return fault(journal.Verify(bg_, nord_)); }},
      {{"Store.Migrate", "", "", ""}, [&] { return fault(observed_->Migrate(bg_)); }},
      {{"Store.InTx", "", "", ""},
       [&] {
         return fault(observed_->InTx(bg_, [](store::Store&) -> errs::Result<void> { return {}; }));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.op);
    const errs::Error injected = errs::New("connection reset");
    Seen seen;
    mem_->FailNext([&](const store::storetest::Call& call) {
      seen = {std::string(call.op), std::string(call.tenant), std::string(call.collection),
              std::string(call.id)};
      return injected;
    });
    EXPECT_EQ(c.call(), injected);
    EXPECT_EQ(seen, c.want);
  }
}

TEST_F(ObservedTest, ResultsComeBackAsTheInnerStoreGaveThem) {
  store::Documents& docs = observed_->Documents();
  auto put = docs.Put(bg_, nord_, stations_,
                      {.id = "s1", .payload = R"({"a":1})", .indexes = {{"code", "x"}}});
  ASSERT_TRUE(put);
  EXPECT_EQ(*put, *mem_->Documents().Get(bg_, nord_, stations_, "s1"));
  EXPECT_EQ(*docs.FindByIndex(bg_, nord_, stations_, "code", "x"),
            std::vector<store::Record>{*put});

  auto again = docs.Put(bg_, nord_, stations_, {.id = "s1"});
  ASSERT_FALSE(again);
  EXPECT_TRUE(errs::Is(again.error(), store::kErrAlreadyExists));

  auto entry = observed_->Journal().Append(bg_, nord_, "ref", "{}");
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, *mem_->Journal().Head(bg_, nord_));

  ASSERT_TRUE(observed_->Close());
  EXPECT_TRUE(mem_->Closed());
}

TEST_F(ObservedTest, TransactionBodiesGetAnObservedTransactionStore) {
  // Writes through the transaction-bound store below the body's layer, so
  // that rolling back and committing show which store Unwrap reached.
  auto write_through_inner = [&](store::Store& tx) -> errs::Result<void> {
    EXPECT_NE(&tx, observed_.get());
    auto* layer = dynamic_cast<Observed*>(&tx);
    EXPECT_NE(layer, nullptr);
    if (layer == nullptr) return {};
    store::Store& inner = layer->Unwrap();
    EXPECT_EQ(dynamic_cast<store::ForwardingStore*>(&inner), nullptr);
    EXPECT_NE(&inner, mem_.get());
    KV_TRY(inner.Documents().Put(bg_, nord_, stations_, {.id = "raw"}));
    KV_TRY(tx.Documents().Put(bg_, nord_, stations_, {.id = "s1"}));
    return {};
  };

  const errs::Error body_fault = errs::New("body failed");
  auto failed = observed_->InTx(bg_, [&](store::Store& tx) -> errs::Result<void> {
    KV_TRY(write_through_inner(tx));
    return errs::Fail(body_fault);
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), body_fault);
  EXPECT_EQ(mem_->Count(nord_, stations_), 0u);

  ASSERT_TRUE(observed_->InTx(bg_, write_through_inner));
  EXPECT_EQ(mem_->Count(nord_, stations_), 2u);
}

// What writes announce, over the in-memory store.
class AnnouncementTest : public ObservedTest {
 protected:
  AnnouncementTest() { observed_ = Observe(mem_, tracker_); }

  std::vector<std::string> Changed() {
    auto read = tracker_->Read(bg_, nord_, cursor_);
    EXPECT_TRUE(read && !read->reset);
    cursor_ = read->cursor;
    return read->changed;
  }
  void Put(const store::Collection& collection, const std::string& id, const std::string& payload) {
    auto put = observed_->Documents().Put(bg_, nord_, collection,
                                          {.id = id, .payload = payload, .expected_version = -1});
    ASSERT_TRUE(put) << put.error().Message();
  }

  clock::Instant now_ = *clock::ParseRFC3339("2026-03-02T10:00:00Z");
  std::shared_ptr<Tracker> tracker_ =
      std::make_shared<Tracker>([this] { return now_; }, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  std::string cursor_ = tracker_->Read(bg_, nord_, "")->cursor;
  const store::Collection cache_ = *store::ParseCollection("order-cache");
  const store::Collection settings_ = *store::ParseCollection("settings");
};

TEST_F(AnnouncementTest, CachesAnnounceFreshnessApartFromContent) {
  Put(cache_, "orders:1", R"({"fetchedAt":1,"o":[{"n":1}]})");
  EXPECT_EQ(Changed(), (std::vector<std::string>{"data-freshness", "orders"}));
  Put(cache_, "orders:1", R"({"fetchedAt":2,"o":[{"n":1}]})");
  EXPECT_EQ(Changed(), std::vector<std::string>{"data-freshness"});
  Put(cache_, "orders:1", R"({"fetchedAt":2,"o":[{"n":1}]})");
  EXPECT_EQ(Changed(), std::vector<std::string>{});
  Put(cache_, "partners:1", R"({"fetchedAt":3})");
  EXPECT_EQ(Changed(), std::vector<std::string>{});
}

TEST_F(AnnouncementTest, AFailedPriorReadOrAVersionJumpAnnouncesEqualContent) {
  Put(stations_, "s1", "{}");
  Changed();
  // Another writer slips in between the prior read and the write.
  bool slipped = false;
  mem_->FailWhile([&](std::string_view op) {
    if (op == "Documents.Put" && !slipped) {
      slipped = true;
      EXPECT_TRUE(mem_->Documents().Put(bg_, nord_, stations_,
                                        {.id = "s1", .payload = "{}", .expected_version = -1}));
    }
    return errs::Error();
  });
  Put(stations_, "s1", "{}");
  mem_->ClearFaults();
  EXPECT_TRUE(slipped);
  EXPECT_EQ(Changed(), (std::vector<std::string>{"settings", "stations"}));

  mem_->FailNext([](std::string_view op) {
    return op == "Documents.Get" ? errs::New("read failed") : errs::Error();
  });
  Put(stations_, "s1", "{}");
  EXPECT_EQ(Changed(), (std::vector<std::string>{"settings", "stations"}));

  // Inside a transaction the failed read is the write's answer: it ended
  // the transaction, whose retry must see why.
  const errs::Error conflict = errs::New("read conflicted");
  mem_->FailNext(
      [&](std::string_view op) { return op == "Documents.Get" ? conflict : errs::Error(); });
  auto in_tx = observed_->InTx(bg_, [&](store::Store& tx) -> errs::Result<void> {
    KV_TRY(
        tx.Documents().Put(bg_, nord_, stations_,
                           {.id = "s1", .payload = "{}", .expected_version = store::kAnyVersion}));
    return {};
  });
  ASSERT_FALSE(in_tx);
  EXPECT_TRUE(errs::Is(in_tx.error(), conflict)) << in_tx.error().Message();
}

TEST_F(AnnouncementTest, PendingPairingCandidatesAnnounceTheirExpiry) {
  Put(settings_, "server-pairing-candidates",
      R"({"HighWater":1,"Candidates":[{"ExpiresAt":"2026-03-02T10:05:00Z"},)"
      R"({"ExpiresAt":"2026-03-02T10:01:00Z","Consumed":true}]})");
  EXPECT_TRUE(Changed().empty());  // "clients" is administrative
  const std::string admin = tracker_->ReadAdministrative(bg_, nord_, "")->cursor;
  now_ += std::chrono::minutes(4);
  EXPECT_EQ(tracker_->ReadAdministrative(bg_, nord_, admin)->changed, std::vector<std::string>{});
  now_ += std::chrono::minutes(1);
  EXPECT_EQ(tracker_->ReadAdministrative(bg_, nord_, admin)->changed,
            std::vector<std::string>{"clients"});
}

TEST(ObserveTest, MissingStorePanics) {
  try {
    Observe(nullptr);
    ADD_FAILURE() << "no panic";
  } catch (const errs::Panic& p) {
    EXPECT_STREQ(p.what(), "datachanges: Observe needs a store");
  }
}

}  // namespace
}  // namespace kalvento::store::changefeed
