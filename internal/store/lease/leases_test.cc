#include "internal/store/lease/leases.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "internal/platform/sync/sync.h"
#include "internal/store/lease/memory_records.h"
#include "internal/store/lease/store_records.h"
#include "internal/store/storetest/memory_store.h"

namespace kalvento::store::lease {
namespace {

using std::chrono::minutes;

constexpr minutes kTTL{30};

// One way of keeping lease records, built fresh for each test.
struct Backend {
  const char* name;
  std::function<std::shared_ptr<Records>(storetest::MemoryStore&)> make;

  friend void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }
};

const Backend kBackends[] = {
    {"memory", [](storetest::MemoryStore&) { return NewMemoryRecords(); }},
    {"store", [](storetest::MemoryStore& s) { return NewStoreRecords(s.Documents()); }},
};

class LeasesTest : public ::testing::TestWithParam<Backend> {
 protected:
  clock::Instant now_ = clock::Instant(std::chrono::hours(24 * 20000));
  storetest::MemoryStore store_;
  std::shared_ptr<Records> records_ = GetParam().make(store_);
  std::atomic<int> minted_{0};
  Leases leases_ = MakeLeases();
  ctx::Context ctx_ = ctx::Background();
  tenant::ID t_ = tenant::MustParse("apo1");

  Leases MakeLeases() {
    return New(
        records_, kTTL, [this] { return now_; },
        [this]() -> errs::Result<std::string> { return "h" + std::to_string(++minted_); });
  }

  VersionedRecord Stored(std::string_view name, const tenant::ID& t) {
    auto r = records_->Get(ctx_, t, name);
    EXPECT_TRUE(r) << r.error().Message();
    return r.value_or(VersionedRecord{});
  }
  VersionedRecord Stored(std::string_view name) { return Stored(name, t_); }
};

INSTANTIATE_TEST_SUITE_P(Backends, LeasesTest, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(LeasesTest, RunsWhileHoldingAndGivesBack) {
  auto out = leases_.RunExclusive(ctx_, t_, "job", [&](const ctx::Context&) {
    VersionedRecord held = Stored("job");
    EXPECT_EQ(held.record, (Record{.name = "job", .owner = "h1", .expires_at = now_ + kTTL}));
    EXPECT_EQ(held.revision, 1);
    // Held right now, also for the holder itself.
    auto again = leases_.RunExclusive(ctx_, t_, "job", [](const ctx::Context&) {
      ADD_FAILURE() << "ran while held";
      return errs::Result<void>();
    });
    EXPECT_FALSE(again.ran);
    EXPECT_FALSE(again.err);
    // Other names and other tenants are independent.
    int ran = 0;
    auto ok = [&](const ctx::Context&) -> errs::Result<void> {
      ++ran;
      return {};
    };
    EXPECT_TRUE(leases_.RunExclusive(ctx_, t_, "other", ok).ran);
    EXPECT_TRUE(leases_.RunExclusive(ctx_, tenant::MustParse("apo2"), "job", ok).ran);
    EXPECT_EQ(ran, 2);
    return errs::Result<void>();
  });
  EXPECT_TRUE(out.ran);
  EXPECT_FALSE(out.err) << out.err.Message();
  EXPECT_EQ(Stored("job"), (VersionedRecord{.record = {.name = "job"}, .revision = 2}));

  // The released record is taken again at the next revision.
  EXPECT_TRUE(
      leases_
          .RunExclusive(ctx_, t_, "job", [](const ctx::Context&) { return errs::Result<void>(); })
          .ran);
  EXPECT_EQ(Stored("job").revision, 4);
}

TEST_P(LeasesTest, ExpiryFreesALeaseWhoseHolderVanished) {
  ASSERT_TRUE(
      records_->Put(ctx_, t_, {.name = "job", .owner = "dead", .expires_at = now_ + kTTL}, 0));
  int ran = 0;
  auto op = [&](const ctx::Context&) -> errs::Result<void> {
    ++ran;
    return {};
  };
  now_ += kTTL - std::chrono::nanoseconds(1);
  EXPECT_FALSE(leases_.RunExclusive(ctx_, t_, "job", op).ran);
  now_ += std::chrono::nanoseconds(1);  // expiry equal to now: free
  auto out = leases_.RunExclusive(ctx_, t_, "job", op);
  EXPECT_TRUE(out.ran);
  EXPECT_FALSE(out.err);
  EXPECT_EQ(ran, 1);
}

TEST_P(LeasesTest, OutlivedLeaseIsLeftToItsNewOwner) {
  auto out = leases_.RunExclusive(ctx_, t_, "job", [&](const ctx::Context&) {
    now_ += kTTL;  // the operation outlives its lease
    Leases other = MakeLeases();
    auto taken = other.RunExclusive(ctx_, t_, "job", [&](const ctx::Context&) {
      // Still inside the second holder's run when the first one ends.
      EXPECT_EQ(Stored("job").record.owner, "h2");
      return errs::Result<void>();
    });
    EXPECT_TRUE(taken.ran);
    // A third holder keeps it beyond the first one's release.
    EXPECT_TRUE(records_->Put(ctx_, t_, {.name = "job", .owner = "x", .expires_at = now_ + kTTL},
                              Stored("job").revision));
    return errs::Result<void>();
  });
  EXPECT_TRUE(out.ran);
  EXPECT_EQ(Stored("job").record.owner, "x");
  EXPECT_EQ(Stored("job").revision, 4);
}

TEST_P(LeasesTest, GivesBackAfterFailureCancellationAndThrow) {
  const errs::Error boom = errs::New("boom");
  auto failed = leases_.RunExclusive(
      ctx_, t_, "job", [&](const ctx::Context&) { return errs::Result<void>(errs::Fail(boom)); });
  EXPECT_TRUE(failed.ran);
  EXPECT_EQ(failed.err, boom);
  EXPECT_EQ(Stored("job").record.owner, "");

  auto [cancellable, cancel] = ctx::WithCancel(ctx_);
  auto cancelled = leases_.RunExclusive(cancellable, t_, "job", [&](const ctx::Context& c) {
    cancel();
    return errs::Result<void>(errs::Fail(c.Err()));
  });
  EXPECT_TRUE(cancelled.ran);
  EXPECT_EQ(cancelled.err, ctx::kCanceled);
  EXPECT_EQ(Stored("job").record, (Record{.name = "job"}));

  EXPECT_THROW(leases_.RunExclusive(ctx_, t_, "job",
                                    [](const ctx::Context&) -> errs::Result<void> {
                                      throw std::runtime_error("bad");
                                    }),
               std::runtime_error);
  EXPECT_EQ(Stored("job").record, (Record{.name = "job"}));
}

TEST_P(LeasesTest, RefusesBeforeTouchingRecords) {
  auto op = [](const ctx::Context&) { return errs::Result<void>(); };
  auto [done, cancel] = ctx::WithCancel(ctx_);
  cancel();
  const std::string longest(kMaxNameBytes, 'n');
  struct Case {
    const char* name;
    ctx::Context ctx;
    tenant::ID tenant;
    std::string lease;
    Operation op;
    bool ran;
    std::string err;  // empty: no fault
  } cases[] = {
      {"no tenant", ctx_, tenant::ID(), "job", op, false,
       "lease: tenant: invalid identifier: empty tenant scope"},
      {"context ended", done, t_, "job", op, false, "context canceled"},
      {"no operation", ctx_, t_, "job", nullptr, false, "lease: a lease needs an operation"},
      {"empty name", ctx_, t_, "", op, false, ""},
      {"129 bytes", ctx_, t_, longest + "n", op, false, ""},
      {"128 bytes", ctx_, t_, longest, op, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = leases_.RunExclusive(c.ctx, c.tenant, c.lease, c.op);
    EXPECT_EQ(out.ran, c.ran);
    EXPECT_EQ(out.err ? out.err.Message() : "", c.err);
  }
  EXPECT_EQ(Stored(longest + "n").revision, 0);
  EXPECT_EQ(Stored("").revision, 0);
  EXPECT_EQ(Stored(longest).revision, 2);
  EXPECT_EQ(Stored("job").revision, 0);
  EXPECT_TRUE(errs::Is(leases_.RunExclusive(ctx_, tenant::ID(), "job", op).err,
                       tenant::kErrInvalidIdentifier));
  EXPECT_EQ(leases_.RunExclusive(done, t_, "job", op).err, ctx::kCanceled);
}

TEST_P(LeasesTest, MintFaultIsNamed) {
  const errs::Error dry = errs::New("no entropy");
  Leases leases = New(
      records_, kTTL, [this] { return now_; },
      [dry]() -> errs::Result<std::string> { return errs::Fail(dry); });
  auto out = leases.RunExclusive(ctx_, t_, "job", [](const ctx::Context&) {
    ADD_FAILURE() << "ran without a holder";
    return errs::Result<void>();
  });
  EXPECT_FALSE(out.ran);
  EXPECT_TRUE(errs::Is(out.err, dry));
  EXPECT_EQ(out.err.Message(), "lease: name the holder of the \"job\" lease: no entropy");
  EXPECT_EQ(Stored("job").revision, 0);
}

TEST_P(LeasesTest, ConcurrentRunnersExcludeEachOther) {
  constexpr int kRunners = 6;
  std::vector<Leases> runners;
  for (int i = 0; i < kRunners; ++i) runners.push_back(MakeLeases());
  sync::Mutex mu;
  sync::CondVar cv;
  int turned_away = 0;
  std::atomic<int> ran{0};
  std::atomic<int> faults{0};
  std::vector<std::jthread> threads;
  for (int i = 0; i < kRunners; ++i) {
    threads.emplace_back([&, i] {
      auto out = runners[i].RunExclusive(ctx_, t_, "job", [&](const ctx::Context&) {
        ++ran;
        // Hold the lease until every other runner has been turned away.
        sync::MutexLock lock(mu);
        cv.WaitFor(lock, std::chrono::seconds(5),
                   [&]() KV_REQUIRES(mu) { return turned_away == kRunners - 1; });
        return errs::Result<void>();
      });
      if (out.err) ++faults;
      if (!out.ran) {
        sync::MutexLock lock(mu);
        ++turned_away;
        cv.NotifyAll();
      }
    });
  }
  threads.clear();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(turned_away, kRunners - 1);
  EXPECT_EQ(faults, 0);
  EXPECT_EQ(Stored("job").record.owner, "");
}

TEST(LeasesConstruction, NeedsRecords) {
  try {
    New(nullptr, kTTL, clock::Now, [] { return errs::Result<std::string>("h"); });
    FAIL() << "constructed without records";
  } catch (const errs::Panic& p) {
    EXPECT_STREQ(p.what(), "lease: nil records");
  }
}

}  // namespace
}  // namespace kalvento::store::lease
