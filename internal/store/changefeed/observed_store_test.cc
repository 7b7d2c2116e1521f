// The observed store as the application layers it (PostgreSQL inside the
// observer inside the write latch), on a PostgreSQL schema of the test's own.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/domain/stations/lock_registry.h"
#include "internal/repository/stations/order_locks.h"
#include "internal/store/blob/guarded.h"
#include "internal/store/blob/latch.h"
#include "internal/store/changefeed/observed.h"
#include "internal/store/postgres/store_test_support.h"
#include "internal/store/sealing/store_cipher.h"
#include "internal/store/storetest/integration/stack.h"

namespace kalvento::store::changefeed {
namespace {

namespace stations = domain::stations;

using std::chrono::minutes;
using ChangedTopics = std::vector<std::string>;

class ObservedStoreTest : public store::postgres::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto backend = OpenStore();
    ASSERT_TRUE(backend) << backend.error().Message();
    backend_ = *backend;
    ASSERT_TRUE(backend_->Migrate(ctx_));
    auto other = OpenStore();
    ASSERT_TRUE(other) << other.error().Message();
    other_ = *other;
    tracker_ = std::make_shared<Tracker>([this] { return now_; }, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    app_ = store::blob::Guard(Observe(backend_, tracker_), store::blob::NewLatch());
    cursor_ = Read().cursor;
  }
  void TearDown() override {
    if (app_) errs::Discard(app_->Close());
    if (other_) errs::Discard(other_->Close());
    StoreTest::TearDown();
  }

  Snapshot Read() {
    auto read = tracker_->Read(ctx_, pharmacy_, cursor_);
    EXPECT_TRUE(read) << read.error().Message();
    return read ? *read : Snapshot{};
  }
  // What changed since the last call, moving the cursor on.
  ChangedTopics Changed() {
    const Snapshot s = Read();
    EXPECT_FALSE(s.reset);
    cursor_ = s.cursor;
    return s.changed;
  }
  // The highest revision the cursor has seen.
  std::uint64_t Revision() {
    auto cursor = DecodeCursor(cursor_);
    EXPECT_TRUE(cursor.has_value());
    return cursor ? cursor->revision : 0;
  }
  errs::Result<store::Record> PutStation(store::Store& st, const std::string& id,
                                         const std::string& payload, std::int64_t version = -1) {
    return st.Documents().Put(ctx_, pharmacy_, stations_,
                              {.id = id, .payload = payload, .expected_version = version});
  }
  stations::Holder HolderAt(std::string_view station) {
    return {.station = stations::MustStationID(station), .label = std::string(station)};
  }

  const ctx::Context ctx_ = ctx::Background();
  const tenant::ID pharmacy_ = tenant::MustParse("nord");
  const store::Collection stations_ = *store::ParseCollection("stations");
  clock::Instant now_ = clock::TruncateMicros(clock::Now());
  std::shared_ptr<store::Store> backend_;
  std::shared_ptr<store::Store> other_;
  std::shared_ptr<Tracker> tracker_;
  std::shared_ptr<store::Store> app_;
  std::string cursor_;
};

TEST_F(ObservedStoreTest, OnlyChangedContentIsAnnounced) {
  ASSERT_TRUE(PutStation(*app_, "station:a", R"({"label":"A","position":0})"));
  EXPECT_EQ(Changed(), (ChangedTopics{"settings", "stations"}));
  ASSERT_TRUE(PutStation(*app_, "station:a", R"({"label":"A","position":0})", 1));
  ASSERT_TRUE(PutStation(*app_, "station:a", R"({ "position":0, "label":"A" })", 2));
  EXPECT_EQ(Changed(), ChangedTopics{});
  ASSERT_TRUE(app_->Documents().Delete(ctx_, pharmacy_, stations_, "station:a"));
  ASSERT_TRUE(app_->Journal().Append(ctx_, pharmacy_, "ref", "{}"));
  EXPECT_EQ(Changed(), (ChangedTopics{"protocols", "settings", "stations"}));
}

TEST_F(ObservedStoreTest, LockRenewalsAndPrintLeasesAnnounceNothing) {
  const stations::LockRegistry locks(repository::stations::NewOrderLocks(*app_),
                                     [] { return store::sealing::MintLeaseID(); });
  const stations::LockRegistry leases(repository::stations::NewPrintLeases(*app_),
                                      [] { return store::sealing::MintLeaseID(); });
  ASSERT_TRUE(locks.Claim(ctx_, pharmacy_, "A1", HolderAt("a"), now_));
  EXPECT_EQ(Changed(), ChangedTopics{"locks"});
  ASSERT_TRUE(locks.Claim(ctx_, pharmacy_, "A1", HolderAt("a"), now_ + minutes(1)));
  EXPECT_EQ(Changed(), ChangedTopics{});

  ASSERT_TRUE(leases.ClaimLease(ctx_, pharmacy_, "A2", HolderAt("a"), now_));
  EXPECT_EQ(Changed(), ChangedTopics{});
  // The order lock's first deadline holds; the lease set none.
  now_ += minutes(5) + std::chrono::nanoseconds(1);
  EXPECT_EQ(Changed(), ChangedTopics{"locks"});
  now_ += minutes(5);
  EXPECT_EQ(Changed(), ChangedTopics{});
}

TEST_F(ObservedStoreTest, ListingHeldLocksWatchesTheirEnd) {
  // Written beneath the observer: nothing announced, no deadline yet.
  const stations::LockRegistry bare(repository::stations::NewOrderLocks(*backend_),
                                    [] { return store::sealing::MintLeaseID(); });
  ASSERT_TRUE(bare.Acquire(ctx_, pharmacy_, "A1", HolderAt("a"), now_));
  const stations::LockRegistry locks(repository::stations::NewOrderLocks(*app_),
                                     [] { return store::sealing::MintLeaseID(); });
  auto listed = locks.List(ctx_, pharmacy_, now_);
  ASSERT_TRUE(listed) << listed.error().Message();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(Changed(), ChangedTopics{});
  now_ += minutes(2) - std::chrono::nanoseconds(1);
  EXPECT_EQ(Changed(), ChangedTopics{});
  now_ += std::chrono::nanoseconds(1);
  EXPECT_EQ(Changed(), ChangedTopics{"locks"});
}

TEST_F(ObservedStoreTest, TransactionsAnnounceTheirLastCommittedAttemptOnce) {
  ASSERT_TRUE(PutStation(*app_, "station:c", R"({"n":0})"));
  Changed();

  // The first attempt writes a lock and then loses a serialisation
  // conflict; the second writes a station.
  int attempts = 0;
  auto retried = app_->InTx(ctx_, [&](store::Store& tx) -> errs::Result<void> {
    if (++attempts == 1) {
      KV_TRY(tx.Documents().Put(ctx_, pharmacy_, *store::ParseCollection("order-locks"),
                                {.id = "order-lock:X", .payload = R"({"station":"a"})"}));
      KV_TRY(tx.Documents().Get(ctx_, pharmacy_, stations_, "station:c"));
      EXPECT_TRUE(PutStation(*other_, "station:c", R"({"n":1})"));
    }
    KV_TRY(PutStation(tx, "station:c", R"({"n":2})"));
    return {};
  });
  ASSERT_TRUE(retried) << retried.error().Message();
  ASSERT_EQ(attempts, 2);
  EXPECT_EQ(Changed(), (ChangedTopics{"settings", "stations"}));

  const errs::Error refused = errs::New("refused");
  auto failed = app_->InTx(ctx_, [&](store::Store& tx) -> errs::Result<void> {
    KV_TRY(PutStation(tx, "station:d", R"({"n":1})"));
    return errs::Fail(refused);
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(Changed(), ChangedTopics{});

  const std::uint64_t before = Revision();
  auto nested = app_->InTx(ctx_, [&](store::Store& tx) -> errs::Result<void> {
    KV_TRY(PutStation(tx, "station:e", R"({"n":1})"));
    return tx.InTx(ctx_, [&](store::Store& inner) -> errs::Result<void> {
      EXPECT_EQ(FromStore(inner), tracker_);
      KV_TRY(PutStation(inner, "station:f", R"({"n":1})"));
      // Nothing is announced before the outermost commit.
      EXPECT_EQ(Read().changed, ChangedTopics{});
      return {};
    });
  });
  ASSERT_TRUE(nested) << nested.error().Message();
  EXPECT_EQ(Changed(), (ChangedTopics{"settings", "stations"}));
  // One publish of the two topics: two revisions.
  EXPECT_EQ(Revision(), before + 2);
}

// A conditional write that carries its caller's read is compared with that
// read; any other write is compared with what the layer reads itself, so a
// version that moved beneath since the caller's read never passes for the
// record the write replaced.
TEST_F(ObservedStoreTest, WritesCarryingTheirReadAreComparedWithIt) {
  constexpr std::string_view kA = R"({"label":"A","position":0})";
  constexpr std::string_view kSameAsA = R"({ "position":0, "label":"A" })";
  constexpr std::string_view kB = R"({"label":"B","position":0})";
  const ChangedTopics announced = {"settings", "stations"};
  struct Case {
    std::string name;
    // Written beneath the observer after the caller's read of version 1 (kA).
    std::vector<std::string_view> beneath;
    std::string_view payload;
    std::int64_t expected_version;
    store::PutRequest::Read read;
    bool conflict;
    ChangedTopics changed;
  };
  const Case cases[] = {
      {"unchanged content", {}, kSameAsA, 1, {1, std::string(kA)}, false, {}},
      {"changed content", {}, kB, 1, {1, std::string(kA)}, false, announced},
      // The carried read stands in for the store's: the layer reads nothing.
      {"the carried read is the record before", {}, kB, 1, {1, std::string(kB)}, false, {}},
      {"moved by two, conditional: refused", {kB, kA}, kA, 1, {1, std::string(kA)}, true, {}},
      {"moved, unconditional: read again",
       {kB},
       kA,
       store::kAnyVersion,
       {1, std::string(kA)},
       false,
       announced},
      {"read of another version than replaced: read again",
       {kB},
       kA,
       2,
       {1, std::string(kA)},
       false,
       announced},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "station:read-" + std::to_string(n++);
    ASSERT_TRUE(PutStation(*backend_, id, std::string(kA)));
    std::int64_t version = 1;
    for (std::string_view payload : c.beneath) {
      ASSERT_TRUE(PutStation(*other_, id, std::string(payload), version++));
    }
    auto put = app_->Documents().Put(ctx_, pharmacy_, stations_,
                                     {.id = id,
                                      .payload = std::string(c.payload),
                                      .expected_version = c.expected_version,
                                      .read = c.read});
    EXPECT_EQ(!put, c.conflict);
    if (!put) {
      EXPECT_TRUE(errs::Is(put.error(), store::kErrVersionConflict));
    }
    EXPECT_EQ(Changed(), c.changed);
  }
}

TEST_F(ObservedStoreTest, FromStoreFindsTheTrackerThroughTheLatchOnly) {
  EXPECT_EQ(FromStore(*app_), tracker_);
  EXPECT_EQ(FromStore(*backend_), nullptr);
  ASSERT_TRUE(app_->InTx(ctx_, [&](store::Store& tx) -> errs::Result<void> {
    EXPECT_EQ(FromStore(tx), tracker_);
    return {};
  }));
  // The application's stack builder layers an observer of its own.
  auto stack = store::storetest::integration::OpenStack(ctx_, URL(), cipher_);
  ASSERT_TRUE(stack) << stack.error().Message();
  EXPECT_NE(FromStore(*stack->app), nullptr);
  EXPECT_EQ(FromStore(*stack->backend), nullptr);
  errs::Discard(stack->app->Close());
}

}  // namespace
}  // namespace kalvento::store::changefeed
