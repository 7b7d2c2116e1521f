#include "internal/repository/prescriptions/repository.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/sync/sync.h"
#include "internal/store/errors.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::repository::prescriptions {
namespace {

namespace dp = domain::prescriptions;
using std::chrono::hours;
using std::chrono::minutes;

const tenant::ID kNord = tenant::MustParse("nord");

// The repository over the store layered as the application layers it, on a
// PostgreSQL schema of the test's own, with a clock the test moves.
class AuditRepositoryTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto repo = New(*st_, [this] { return Now(); }, {});
    ASSERT_TRUE(repo) << repo.error().Message();
    repo_ = std::move(*repo);
  }

  clock::Instant Now() {
    sync::MutexLock lock(mu_);
    return now_;
  }

  void Record(clock::Instant at, std::int64_t found) {
    auto done = repo_->RecordRun(ctx_, kNord, dp::AuditEntry{.at = at, .found = found});
    ASSERT_TRUE(done) << done.error().Message();
  }
  std::vector<std::int64_t> Found(std::int64_t limit = 0) {
    auto runs = repo_->ListRuns(ctx_, kNord, limit);
    EXPECT_TRUE(runs) << runs.error().Message();
    std::vector<std::int64_t> out;
    for (const dp::AuditEntry& e : runs.value_or(std::vector<dp::AuditEntry>{})) {
      out.push_back(e.found);
    }
    return out;
  }
  std::string Stored() {
    auto got = st_->Documents().Get(ctx_, kNord, collection_, "runs");
    return got ? got->payload : "<missing>";
  }
  void PutRaw(const std::string& payload) {
    LayeredStoreTest::PutRaw(kNord, collection_, "runs", payload);
  }

  const store::Collection collection_ =
      store::ParseCollection("prescription-acceptance-audit").value();
  sync::Mutex mu_;
  clock::Instant now_ KV_GUARDED_BY(mu_) = clock::ParseRFC3339("2025-03-07T09:00:00Z").value();
  std::shared_ptr<Repository> repo_ KV_GUARDED_BY(mu_);
};

TEST_F(AuditRepositoryTest, StoresTrimmedInstantsAndReadsThemBack) {
  EXPECT_TRUE(Found().empty());
  Record(now_ + std::chrono::milliseconds(250), 3);
  EXPECT_EQ(Stored(), R"({"entries":[{"at":"2025-03-07T09:00:00.25Z","found":3,"accepted":0}]})");
  auto runs = repo_->ListRuns(ctx_, kNord, 0);
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ(runs->front().at, now_ + std::chrono::milliseconds(250));

  // An earlier instant is appended at the end and sorted on reading.
  Record(now_ - minutes(5), 1);
  EXPECT_EQ(Found(), (std::vector<std::int64_t>{1, 3}));
}

TEST_F(AuditRepositoryTest, BoundedByCountAndAge) {
  for (int i = 1; i <= 201; ++i) Record(now_ - hours(3) + std::chrono::seconds(i), i);
  std::vector<std::int64_t> found = Found();
  ASSERT_EQ(found.size(), 200u);
  EXPECT_EQ(found.front(), 2);
  EXPECT_EQ(found.back(), 201);
  EXPECT_EQ(Found(5), (std::vector<std::int64_t>{197, 198, 199, 200, 201}));

  // Thirty days on, only entries within the retention remain visible, and
  // the next write drops the rest.
  {
    sync::MutexLock lock(mu_);
    now_ += hours(24 * 30) - hours(3) + std::chrono::seconds(150);
  }
  EXPECT_EQ(Found().size(), 52u);
  Record(now_, 999);
  EXPECT_EQ(Found().size(), 53u);
}

TEST_F(AuditRepositoryTest, UnreadableInstantsAreSkippedAndGoneAfterTheNextWrite) {
  PutRaw(R"({"entries":[{"at":"yesterday","found":5},{"at":"2025-03-07T08:00:00Z","found":2}]})");
  EXPECT_EQ(Found(), std::vector<std::int64_t>{2});
  Record(now_, 1);
  EXPECT_EQ(Stored(), R"({"entries":[{"at":"2025-03-07T08:00:00Z","found":2,"accepted":0},)"
                      R"({"at":"2025-03-07T09:00:00Z","found":1,"accepted":0}]})");

  PutRaw("[1,2]");
  auto broken = repo_->ListRuns(ctx_, kNord, 0);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().Message().starts_with("prescriptions repository: unreadable audit: "));
}

TEST_F(AuditRepositoryTest, RefusalsBeforeAnyRead) {
  auto tenantless = repo_->RecordRun(ctx_, tenant::ID(), dp::AuditEntry{.at = now_});
  ASSERT_FALSE(tenantless);
  EXPECT_EQ(tenantless.error(), store::kErrMissingTenant);
  EXPECT_EQ(repo_->ListRuns(ctx_, tenant::ID(), 0).error(), store::kErrMissingTenant);
  auto zero = repo_->RecordRun(ctx_, kNord, dp::AuditEntry{});
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Message(), "prescriptions repository: audit entry carries no instant");
  EXPECT_EQ(Stored(), "<missing>");

  EXPECT_EQ(New(*st_, nullptr, {}).error().Message(), "prescriptions repository: no clock");
}

TEST_F(AuditRepositoryTest, ConcurrentWritersLoseNoEntry) {
  constexpr int kThreads = 4;
  constexpr int kEach = 5;
  std::vector<std::string> failures;
  sync::Mutex failures_mu;
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          auto done = repo_->RecordRun(
              ctx_, kNord, dp::AuditEntry{.at = now_ + minutes(i), .found = t * 100 + i});
          if (!done) {
            sync::MutexLock lock(failures_mu);
            failures.push_back(done.error().Message());
          }
        }
      });
    }
  }
  EXPECT_TRUE(failures.empty()) << failures.front();
  std::vector<std::int64_t> found = Found();
  std::sort(found.begin(), found.end());
  std::vector<std::int64_t> want;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) want.push_back(t * 100 + i);
  }
  EXPECT_EQ(found, want);
}

}  // namespace
}  // namespace kalvento::repository::prescriptions
