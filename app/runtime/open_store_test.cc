/*
 * Opens the runtime's store against a real PostgreSQL database, and checks the pool-size rule
 * without one. The database tests share a fixture that supplies a configuration and counts its
 * login's sessions. One sends a write through the layered store, finds it in the change feed and
 * then trips the latch; the others expect an open to be refused while a recovery is pending or
 * another runtime holds the owner lock. In the lock test the sessions are counted once the owner
 * is in place and before the refused open, so any surplus belongs to the refused store.
 */
#include "app/runtime/open_store.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/apptest/runtime_store_test_support.h"
#include "app/apptest/test_support.h"
#include "app/runtime/demonstration.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/store/blob/guarded.h"
#include "internal/store/blob/latch.h"
#include "internal/store/changefeed/observed.h"
#include "internal/store/changefeed/tracker.h"
#include "internal/store/collections.h"
#include "internal/store/postgres/store_test_support.h"

namespace kalvento::app::runtime {
namespace {

class OpenStoreTest : public apptest::MigratedStoreTest {
 protected:
  // Setting a listener, even an empty one, is what makes the configuration a native server's.
  startup::Config ConfigFor(bool native) const {
    startup::Config config = RuntimeConfig();
    if (native) config.SetNativeServer(bootstrap::ServerListener{});
    return config;
  }

  // Counts by login name, so sessions of other logins on the cluster do not disturb the
  // comparison. An aggregate without grouping yields one row, hence the unchecked access.
  std::int64_t Sessions() {
    pg::Rows rows = Admin("SELECT count(*) FROM pg_stat_activity WHERE usename = $1", {name_});
    return *rows[0].Int64(0);
  }

  const tenant::ID nord_ = tenant::MustParse("nord");
  const store::Collection stations_ = *store::ParseCollection("stations");
};

TEST_F(OpenStoreTest, WritesAreAnnouncedAndATrippedLatchRefusesThem) {
  auto opened = runtime::OpenStore(logx::Default(), ConfigFor(false));
  ASSERT_TRUE(opened) << opened.error().Message();
  std::shared_ptr<store::Store> st = *opened;
  EXPECT_EQ(apptest::ModeOf(dir_.Join("data")), static_cast<mode_t>(S_ISGID | 0770));

  // Looked up from the outermost layer, so this also shows that the change feed is reachable
  // through the write latch.
  auto tracker = store::changefeed::FromStore(*st);
  ASSERT_NE(tracker, nullptr);
  const ctx::Context c = ctx::Background();
  // The cursor is taken before the write, so the second read covers what changed since then.
  auto before = tracker->Read(c, nord_, "");
  ASSERT_TRUE(before);
  ASSERT_TRUE(st->Documents().Put(
      c, nord_, stations_,
      store::PutRequest{.id = "station:a", .payload = R"({"label":"A"})", .expected_version = 0}));
  auto after = tracker->Read(c, nord_, before->cursor);
  ASSERT_TRUE(after);
  EXPECT_NE(std::find(after->changed.begin(), after->changed.end(), "stations"),
            after->changed.end());

  std::shared_ptr<store::blob::Latch> latch = (*opened)->latch();
  ASSERT_NE(latch, nullptr);
  latch->Trip(c, nord_, errs::New("disk trouble"));
  // A new id is used, so the refusal cannot be a version conflict with station:a.
  EXPECT_FALSE(st->Documents().Put(
      c, nord_, stations_,
      store::PutRequest{.id = "station:b", .payload = "{}", .expected_version = 0}));
  ASSERT_TRUE(st->Close());
}

TEST_F(OpenStoreTest, RefusesAPendingRecovery) {
  startup::Config recovering = ConfigFor(false);
  recovering.SetRecovery(bootstrap::ServerRecovery{});
  EXPECT_EQ(runtime::OpenStore(logx::Default(), recovering).error(),
            bootstrap::kErrRecoveryMaintenance);
}

TEST_F(OpenStoreTest, NativeServerRefusedTheOwnerLockClosesItsPool) {
  auto owner =
      OpenURL(URL(), {store::postgres::WithOwnerRuntime(), store::postgres::WithMaxConns(2)});
  ASSERT_TRUE(owner);
  ASSERT_TRUE((*owner)->AcquireExclusiveRuntime(ctx::Background()));
  const std::int64_t sessions = Sessions();

  auto refused = OpenBackend(ConfigFor(true));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), store::postgres::kErrActiveRuntime))
      << refused.error().Message();
  // The server notices closed connections a moment later.
  for (int i = 0; i < 50 && Sessions() != sessions; ++i) {
    // Fifty rounds of 20 ms bound the wait at about one second; the comparison below then decides.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Sessions(), sessions);

  ASSERT_TRUE((*owner)->Close());
  // The same configuration opens once the owner has closed, so the lock alone caused the refusal.
  auto next = OpenBackend(ConfigFor(true));
  ASSERT_TRUE(next) << next.error().Message();
  ASSERT_TRUE((*next)->Close());
}

// A native server's configured 1 is raised to 2, while 3 stays 3. Zero passes through as 0 even
// for a native server, and a plain configuration keeps its 1.
TEST(PoolSizeTest, NativeServerNeedsTwoConnections) {
  struct Case {
    const char* name;
    bool native;
    std::int64_t configured;
    std::int32_t want;
  };
  const Case cases[] = {
      {"native one", true, 1, 2},
      {"native three", true, 3, 3},
      {"plain one", false, 1, 1},
      {"default", true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config inner;
    inner.database.max_open_conns = c.configured;
    startup::Config config(std::move(inner));
    if (c.native) config.SetNativeServer(bootstrap::ServerListener{});
    EXPECT_EQ(PoolSizeFor(config), c.want);
  }
}

}  // namespace
}  // namespace kalvento::app::runtime
