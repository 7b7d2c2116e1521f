/*
 * Runs whole sweeps against an in-memory store and checks the report, the joined error and the
 * documents that remain. Documents are seeded at chosen ages before a fixed now, then swept, then
 * read back through the store and not through the sweeper. Faults come from a callback that sees
 * the store's calls, which one test uses merely to record the order of listings. Tests on the
 * fixture get a fresh store each, while the count test builds one per row.
 */
#include "internal/store/retention/sweeper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/store/errors.h"
#include "internal/store/retention/retention_test_support.h"
#include "internal/store/storetest/memory_store.h"

namespace kalvento::store::retention {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

using fixtures::kNow;
const ctx::Context kCtx = ctx::Background();

// store_ is declared before sweeper_ because the sweeper keeps a reference to its document view;
// members are destroyed in reverse order, so the store outlives the sweeper.
class SweeperTest : public ::testing::Test {
 protected:
  storetest::MemoryStore store_;
  Sweeper sweeper_ = NewSweeper(SweepStoreOf(store_.Documents()));
  tenant::ID t_ = tenant::MustParse("apo1");

  // A document last touched `ago` before kNow.
  void Seed(std::string_view collection, std::string id, std::chrono::nanoseconds ago) {
    store_.Seed(t_, {.collection = ParseCollection(collection).value(),
                     .id = std::move(id),
                     .version = 1,
                     .created_at = kNow - ago,
                     .updated_at = kNow - ago});
  }
  // Ids come back oldest first, not in seeding or name order, and the expected lists rely on that.
  // One page of up to 1000 is read and no cursor followed, so a larger collection would be cut
  // short.
  std::vector<std::string> Ids(std::string_view collection) {
    std::vector<std::string> ids;
    auto page =
        store_.Documents().List(kCtx, t_, ParseCollection(collection).value(), {.limit = 1000});
    EXPECT_TRUE(page);
    if (!page) return ids;
    for (const store::Record& r : page->records) ids.push_back(r.id);
    return ids;
  }
  SweepOutcome Sweep(LabelPolicy policy = {}) { return sweeper_.Sweep(kCtx, t_, kNow, policy); }
};

// The ages never reach an age limit, so the count decides alone: 250 audit records 10 minutes
// apart reach back 41.5 hours against 30 days, and 250 - 200 = 50 go. The 501 print-log records
// are one more than a listing page holds, so a sweep that stopped after its first page would scan
// 500 and delete nothing.
TEST(SweeperCountTest, KeepsTheNewestWithinTheBounds) {
  struct Case {
    const char* name;
    const char* collection;
    int documents;
    std::chrono::nanoseconds spacing;  // document i is i * spacing old
    std::int64_t want_deleted;
  } cases[] = {
      {"print-log at its limit", "print-log", 500, minutes(1), 0},
      {"print-log one over", "print-log", 501, minutes(1), 1},
      {"audit over its count", "prescription-acceptance-audit", 250, minutes(10), 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storetest::MemoryStore store;
    const tenant::ID t = tenant::MustParse("apo1");
    const Collection coll = ParseCollection(c.collection).value();
    for (int i = 0; i < c.documents; ++i) {
      const clock::Instant at = kNow - i * c.spacing;
      store.Seed(t, {.collection = coll,
                     .id = "doc-" + std::to_string(i),
                     .created_at = at,
                     .updated_at = at});
    }
    auto out = NewSweeper(SweepStoreOf(store.Documents())).Sweep(kCtx, t, kNow, {});
    EXPECT_FALSE(out.err) << out.err.Message();
    EXPECT_EQ(out.report, (Report{.scanned = c.documents, .deleted = c.want_deleted}));
    EXPECT_EQ(store.Count(t, coll), static_cast<std::size_t>(c.documents - c.want_deleted));
    // The oldest went.
    for (int i = c.documents - static_cast<int>(c.want_deleted); i < c.documents; ++i) {
      // A larger i is older, so the deleted ids are the last want_deleted ones: doc-200 to doc-249
      // in the audit row.
      EXPECT_FALSE(store.Documents().Get(kCtx, t, coll, "doc-" + std::to_string(i)));
    }
  }
}

TEST_F(SweeperTest, AgesAndPrefix) {
  Seed("prescription-acceptance-audit", "exact", Days(30));
  Seed("prescription-acceptance-audit", "over", Days(30) + seconds(1));
  Seed("day-rollups", "analytics-day:old", Days(401));
  Seed("day-rollups", "analytics-day:new", Days(399));
  Seed("day-rollups", "other", Days(5000));
  Seed("feature-leases", "feature-lease:a", hours(2) + seconds(1));
  Seed("feature-leases", "feature-lease:b", hours(2));
  Seed("order-locks", "lock", hours(1) + seconds(1));
  // Unbounded collections keep anything.
  Seed("settings", "ancient", Days(9000));
  Seed("batches", "ancient", Days(9000));
  auto out = Sweep();
  EXPECT_FALSE(out.err) << out.err.Message();
  // Scanned is 2 audit records + 3 rollups + 2 leases + 1 lock = 8. The rollup outside the prefix
  // is counted although the bound cannot select it; settings and batches are not listed at all.
  EXPECT_EQ(out.report, (Report{.scanned = 8, .deleted = 4}));
  EXPECT_EQ(Ids("prescription-acceptance-audit"), std::vector<std::string>{"exact"});
  EXPECT_EQ(Ids("day-rollups"), (std::vector<std::string>{"other", "analytics-day:new"}));
  EXPECT_EQ(Ids("feature-leases"), std::vector<std::string>{"feature-lease:b"});
  EXPECT_TRUE(Ids("order-locks").empty());
  EXPECT_EQ(Ids("settings").size(), 1u);
  EXPECT_EQ(Ids("batches").size(), 1u);
}

// Both rows sweep the same store, so the ages are seeded again to bring back what the first sweep
// deleted. In the second row the 10 day marker rises to the payload's 30 days, so 40d goes and 20d
// stays.
TEST_F(SweeperTest, LabelPolicyReplacesTheLabelBounds) {
  struct Case {
    const char* name;
    LabelPolicy policy;
    std::vector<std::string> want_labels;
  } cases[] = {
      {"defaults: 180 days", {}, {"40d", "20d"}},
      {"marker raised to the payload", {.payload = Days(30), .marker = Days(10)}, {"20d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* coll :
         {"shipping-labels", "shipping-label-recovery", "shipping-operator-log"}) {
      Seed(coll, "200d", Days(200));
      Seed(coll, "40d", Days(40));
      Seed(coll, "20d", Days(20));
    }
    auto out = Sweep(c.policy);
    EXPECT_FALSE(out.err) << out.err.Message();
    EXPECT_EQ(Ids("shipping-labels"), c.want_labels);
    EXPECT_EQ(Ids("shipping-label-recovery"), Ids("shipping-labels"));
    // The operator log keeps its fixed 180 days whatever the policy.
    EXPECT_EQ(Ids("shipping-operator-log"), (std::vector<std::string>{"40d", "20d"}));
  }
}

TEST_F(SweeperTest, ListsOnlyBoundedCollectionsInRegistrationOrder) {
  std::vector<std::string> listed;
  // The fault callback serves as a recorder here: it returns an empty error, which lets the call
  // proceed. The store holds no documents, so a swept collection appears once, for its single
  // page.
  store_.FailWhile([&](const storetest::Call& call) {
    if (call.op == "Documents.List") listed.emplace_back(call.collection);
    return errs::Error();
  });
  auto out = Sweep();
  EXPECT_FALSE(out.err);
  EXPECT_EQ(listed, (std::vector<std::string>{"order-cache", "office-cache", "shipping-labels",
                                              "shipping-label-recovery", "shipping-operator-log",
                                              "print-log", "prescription-acceptance-audit",
                                              "day-rollups", "order-locks", "feature-leases"}));
}

// The failing listing of order-cache adds nothing to scanned, leaving 3 office-cache documents and
// 1 lock. Of these four, b and lock fail to delete, so 2 are deleted.
TEST_F(SweeperTest, FaultsAreCollectedAndTheSweepGoesOn) {
  const errs::Error unreadable = errs::New("list broke");
  const errs::Error tripped = errs::New("latch tripped");
  Seed("order-cache", "snap", Days(31));
  for (const char* id : {"a", "b", "c"}) Seed("office-cache", id, Days(31));
  Seed("order-locks", "lock", hours(2));
  store_.FailWhile([&](const storetest::Call& call) {
    if (call.op == "Documents.List" && call.collection == "order-cache") return unreadable;
    if (call.op == "Documents.Delete" && (call.id == "b" || call.id == "lock")) return tripped;
    return errs::Error();
  });
  auto out = Sweep();
  // Without this the Ids call on order-cache below would meet the injected listing fault too.
  store_.ClearFaults();
  EXPECT_EQ(out.report, (Report{.scanned = 4, .deleted = 2}));
  ASSERT_TRUE(out.err);
  EXPECT_TRUE(errs::Is(out.err, unreadable));
  EXPECT_TRUE(errs::Is(out.err, tripped));
  EXPECT_EQ(out.err.Message(),
            "retention: list order-cache: list broke\n"
            "retention: delete office-cache/b: latch tripped\n"
            "retention: delete order-locks/lock: latch tripped");
  EXPECT_EQ(Ids("office-cache"), std::vector<std::string>{"b"});
  EXPECT_EQ(Ids("order-cache").size(), 1u);
}

// The sweep does not look at the context itself; the listings refuse it, giving one fault for each
// of the 10 bounded collections. Ids reads with kCtx, which is still live.
TEST_F(SweeperTest, EndedContextFailsEveryListing) {
  Seed("order-cache", "snap", Days(31));
  auto [done, cancel] = ctx::WithCancel(kCtx);
  cancel();
  auto out = sweeper_.Sweep(done, t_, kNow, {});
  EXPECT_EQ(out.report, Report{});
  ASSERT_TRUE(out.err);
  EXPECT_EQ(errs::Causes(out.err).size(), 10u);
  for (const errs::Error& e : errs::Causes(out.err)) EXPECT_TRUE(errs::Is(e, ctx::kCanceled));
  EXPECT_EQ(Ids("order-cache").size(), 1u);
}

TEST_F(SweeperTest, TenantScope) {
  Seed("order-locks", "lock", hours(2));
  auto bad = sweeper_.Sweep(kCtx, tenant::ID(), kNow, {});
  EXPECT_EQ(bad.report, Report{});
  ASSERT_TRUE(bad.err);
  EXPECT_TRUE(errs::Is(bad.err, tenant::kErrInvalidIdentifier));
  EXPECT_TRUE(bad.err.Message().starts_with("retention: sweep: tenant: ")) << bad.err.Message();

  // The lock belongs to apo1, so a sweep of apo2 neither counts nor deletes it.
  auto other = sweeper_.Sweep(kCtx, tenant::MustParse("apo2"), kNow, {});
  EXPECT_EQ(other.report, Report{});
  EXPECT_EQ(Ids("order-locks").size(), 1u);
}

// The panic arrives as a C++ exception; FAIL covers the case where construction returns normally.
TEST(SweeperConstruction, NeedsAStore) {
  try {
    NewSweeper(nullptr);
    FAIL() << "constructed without a store";
  } catch (const errs::Panic& p) {
    EXPECT_STREQ(p.what(), "retention.NewSweeper: no store");
  }
}

}  // namespace
}  // namespace kalvento::store::retention
