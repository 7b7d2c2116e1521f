#include "internal/repository/stations/order_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/domain/stations/lock_registry.h"
#include "internal/store/errors.h"
#include "internal/store/sealing/store_cipher.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::repository::stations {
namespace {

namespace ds = domain::stations;
using std::chrono::minutes;

clock::Instant T0() {
  return clock::Instant(std::chrono::sys_days(std::chrono::year(2026) / 3 / 2).time_since_epoch());
}

ds::Holder HolderAt(std::string_view station) {
  return {.station = ds::MustStationID(station),
          .label = "Station " + std::string(station),
          .reason = "status",
          .user_id = "",
          .user_name = ""};
}

// Every Put first lets another store handle overwrite the record, so the
// registry always loses the race it is in.
class AlwaysOvertaken final : public ds::LockRecords {
 public:
  AlwaysOvertaken(std::shared_ptr<ds::LockRecords> mine, std::shared_ptr<ds::LockRecords> theirs)
      : mine_(std::move(mine)), theirs_(std::move(theirs)) {}
  errs::Result<std::vector<ds::LockRecord>> All(const ctx::Context& ctx,
                                                const tenant::ID& tenant) override {
    return mine_->All(ctx, tenant);
  }
  errs::Result<ds::VersionedLock> Get(const ctx::Context& ctx, const tenant::ID& tenant,
                                      std::string_view order) override {
    return mine_->Get(ctx, tenant, order);
  }
  errs::Result<void> Put(const ctx::Context& ctx, const tenant::ID& tenant,
                         const ds::LockRecord& record, ds::Revision expected) override {
    ++puts;
    EXPECT_TRUE(theirs_->Put(ctx, tenant, ds::LockRecord{.order = record.order}, expected));
    return mine_->Put(ctx, tenant, record, expected);
  }
  int puts = 0;

 private:
  std::shared_ptr<ds::LockRecords> mine_;
  std::shared_ptr<ds::LockRecords> theirs_;
};

// The lock stores over the store layered as the application layers it, on
// a PostgreSQL schema of the test's own.
class OrderLocksTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto other = OpenOther();
    ASSERT_TRUE(other) << other.error().Message();
    other_ = other->app;
    locks_ = NewOrderLocks(*st_);
    leases_ = NewPrintLeases(*st_);
  }

  std::string StoredPayload(const std::string& id) {
    auto got = st_->Documents().Get(ctx_, pharmacy_, collection_, id);
    EXPECT_TRUE(got) << got.error().Message();
    return got ? got->payload : "";
  }

  const tenant::ID pharmacy_ = tenant::MustParse("nord");
  const store::Collection collection_ = store::ParseCollection("order-locks").value();
  std::shared_ptr<store::Store> other_;
  std::shared_ptr<OrderLocks> locks_;
  std::shared_ptr<OrderLocks> leases_;
};

TEST_F(OrderLocksTest, RevisionsAndLostRacesFollowTheStoredVersion) {
  auto missing = locks_->Get(ctx_, pharmacy_, "A1");
  ASSERT_TRUE(missing) << missing.error().Message();
  EXPECT_EQ(missing->revision, 0);
  EXPECT_EQ(missing->record, ds::LockRecord{.order = "A1"});

  const ds::LockRecord held{.order = "A1",
                            .holder = {.station = ds::MustStationID("a"),
                                       .label = "A",
                                       .reason = "filling",
                                       .user_id = "u1",
                                       .user_name = "Anna"},
                            .claimed_at = T0() + std::chrono::nanoseconds(123),
                            .lease_id = "tok",
                            .since = T0(),
                            .process = true};
  ASSERT_TRUE(locks_->Put(ctx_, pharmacy_, held, 0));
  auto again = NewOrderLocks(*other_)->Put(ctx_, pharmacy_, held, 0);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), ds::kErrAnotherWriter);

  auto got = locks_->Get(ctx_, pharmacy_, "A1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->revision, 1);
  EXPECT_EQ(got->record, held);

  ASSERT_TRUE(locks_->Put(ctx_, pharmacy_, ds::LockRecord{.order = "A1"}, 1));
  auto stale = locks_->Put(ctx_, pharmacy_, held, 1);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), ds::kErrAnotherWriter);
  EXPECT_EQ(locks_->Get(ctx_, pharmacy_, "A1")->revision, 2);

  // A released record keeps only its key and the two zero times.
  EXPECT_EQ(StoredPayload("order-lock:A1"),
            R"({"order":"A1","station":"","label":"","reason":"",)"
            R"("claimedAt":"0001-01-01T00:00:00Z","since":"0001-01-01T00:00:00Z"})");
  auto released = locks_->Get(ctx_, pharmacy_, "A1");
  EXPECT_TRUE(released->record.Released());
  EXPECT_EQ(released->record, ds::LockRecord{.order = "A1"});

  // A positive revision for a document that does not exist is no lost race.
  ds::LockRecord never = held;
  never.order = "never";
  auto vanished = locks_->Put(ctx_, pharmacy_, never, 5);
  ASSERT_FALSE(vanished);
  EXPECT_TRUE(errs::Is(vanished.error(), store::kErrNotFound)) << vanished.error().Message();
  EXPECT_TRUE(vanished.error().Message().starts_with(R"(stations: write the lock on "never": )"));
}

TEST_F(OrderLocksTest, StoredRecordsReadLeniently) {
  auto put = [&](const std::string& id, const std::string& payload) {
    ASSERT_TRUE(st_->Documents().Put(ctx_, pharmacy_, collection_,
                                     {.id = id, .payload = payload, .expected_version = -1}));
  };
  put("order-lock:bad-station", R"({"order":"bad-station","station":"Station A","extra":1})");
  auto got = locks_->Get(ctx_, pharmacy_, "bad-station");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->record.holder.station.IsZero());

  put("order-lock:broken", R"({"order":)");
  auto broken = locks_->Get(ctx_, pharmacy_, "broken");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().Message().starts_with(R"(stations: read the lock on "broken": )"));
  auto all = locks_->All(ctx_, pharmacy_);
  ASSERT_FALSE(all);
  EXPECT_TRUE(all.error().Message().starts_with("stations: list locks: "));
}

TEST_F(OrderLocksTest, EachInstanceListsOnlyItsOwnPrefixAcrossPages) {
  for (int i = 0; i < 205; ++i) {
    ASSERT_TRUE(locks_->Put(ctx_, pharmacy_, {.order = "o" + std::to_string(i)}, 0));
  }
  ASSERT_TRUE(leases_->Put(ctx_, pharmacy_, {.order = "o1", .lease_id = "x"}, 0));
  ASSERT_TRUE(leases_->Put(ctx_, pharmacy_, {.order = "p1", .lease_id = "y"}, 0));
  auto locks = locks_->All(ctx_, pharmacy_);
  ASSERT_TRUE(locks) << locks.error().Message();
  EXPECT_EQ(locks->size(), 205u);
  for (const ds::LockRecord& r : *locks) EXPECT_TRUE(r.lease_id.empty()) << r.order;
  auto leases = leases_->All(ctx_, pharmacy_);
  ASSERT_TRUE(leases);
  ASSERT_EQ(leases->size(), 2u);
  EXPECT_EQ((*leases)[0].lease_id, "x");
  EXPECT_EQ((*leases)[1].lease_id, "y");
}

TEST_F(OrderLocksTest, ThreeThreadsClaimingOneOrderLeaveOneWinner) {
  const ds::LockRegistry registry(locks_, [] { return store::sealing::MintLeaseID(); });
  const ds::LockRegistry elsewhere(NewOrderLocks(*other_),
                                   [] { return store::sealing::MintLeaseID(); });
  std::vector<errs::Result<ds::Claim>> results(3);
  {
    std::atomic<bool> go = false;
    std::vector<std::jthread> threads;
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        const ds::LockRegistry& r = i == 2 ? elsewhere : registry;
        results[i] = r.Claim(ctx_, pharmacy_, "A1", HolderAt("s" + std::to_string(i)), T0());
      });
    }
    go = true;
  }
  int winners = 0;
  ds::StationID winner;
  for (auto& r : results) {
    if (r) {
      ++winners;
      winner = r->lock.holder.station;
    }
  }
  ASSERT_EQ(winners, 1);
  for (auto& r : results) {
    if (r) continue;
    auto refusal = errs::As<ds::LockError>(r.error());
    ASSERT_NE(refusal, nullptr) << r.error().Message();
    ASSERT_TRUE(refusal->held_by.has_value());
    EXPECT_EQ(refusal->held_by->station, winner);
  }
}

TEST_F(OrderLocksTest, AWriterThatLosesThreePassesIsRefusedWithoutHolder) {
  auto overtaken = std::make_shared<AlwaysOvertaken>(locks_, NewOrderLocks(*other_));
  const ds::LockRegistry registry(overtaken, [] { return store::sealing::MintLeaseID(); });
  auto claim = registry.Claim(ctx_, pharmacy_, "A1", HolderAt("a"), T0());
  ASSERT_FALSE(claim);
  auto refusal = errs::As<ds::LockError>(claim.error());
  ASSERT_NE(refusal, nullptr) << claim.error().Message();
  EXPECT_FALSE(refusal->held_by.has_value());
  EXPECT_EQ(overtaken->puts, 3);
  EXPECT_TRUE(locks_->Get(ctx_, pharmacy_, "A1")->record.Released());
}

TEST_F(OrderLocksTest, AcquireAllLeavesNothingNewBehindWhenOneOrderIsHeldElsewhere) {
  const ds::LockRegistry registry(locks_, [] { return store::sealing::MintLeaseID(); });
  const ds::Holder filler{.station = ds::MustStationID("a"), .reason = "filling"};
  auto earlier = registry.Acquire(ctx_, pharmacy_, "P", filler, T0());
  ASSERT_TRUE(earlier) << earlier.error().Message();
  ASSERT_TRUE(registry.Claim(ctx_, pharmacy_, "C", HolderAt("b"), T0()));

  const std::vector<std::string> orders = {"A", "B", "P", "C"};
  auto all = registry.AcquireAll(ctx_, pharmacy_, orders, filler, T0() + minutes(1));
  ASSERT_FALSE(all);
  auto refusal = errs::As<ds::LockError>(all.error());
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->held_by, HolderAt("b"));
  for (const char* order : {"A", "B"}) {
    auto held = registry.Held(ctx_, pharmacy_, order, T0() + minutes(1));
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->first) << order;
  }
  auto kept = registry.Held(ctx_, pharmacy_, "P", T0() + minutes(1));
  ASSERT_TRUE(kept && kept->first);
  EXPECT_TRUE(kept->second.process);
}

}  // namespace
}  // namespace kalvento::repository::stations
