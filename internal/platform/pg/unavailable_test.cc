/*
 * Checks against a live server which failures count as an unreachable database. The first test
 * compares a refused connection with a refused password and looks at marking through a later wrap;
 * the second has the server end a session in mid-query and then uses the same pool again.
 */
#include "internal/platform/pg/unavailable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "internal/platform/pg/pg_test_support.h"
#include "internal/platform/pg/pool.h"
#include "internal/platform/pg/server_error.h"

namespace kalvento::pg {
namespace {

using namespace std::chrono_literals;

class UnavailableTest : public DatabaseTest {};

TEST_F(UnavailableTest, TellsAnUnreachableDatabaseFromAFaultOfItsOwn) {
  ConnConfig refused = base_;
  // Relies on nothing listening on port 1 of the test host.
  refused.Set("port", "1");
  ConnConfig wrong_password = base_;
  wrong_password.Set("password", "not-the-password");
  struct Case {
    const char* name;
    ConnConfig config;
    bool unavailable;
  } cases[] = {
      {"connection refused", refused, true},
      {"password refused", wrong_password, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = Conn::Connect(ctx::Background(), c.config);
    ASSERT_FALSE(conn);
    EXPECT_EQ(IsUnavailable(conn.error()), c.unavailable) << conn.error().Message();
    EXPECT_TRUE(conn.error().Message().starts_with("pg: connect: ")) << "the text is kept";
  }
  EXPECT_FALSE(IsUnavailable(errs::New("pg: syntax error")));
  // The mark must survive a later wrap with %w, as callers add their own context.
  EXPECT_TRUE(IsUnavailable(errs::Errorf("store: %w", MarkUnavailable(errs::New("gone")))));
}

TEST_F(UnavailableTest, ALostConnectionIsUnavailableAndThePoolRecovers) {
  PoolOptions options;
  // With a single slot, the last query cannot be served by some other connection that was open all
  // along.
  options.max_conns = 1;
  auto pool = Pool::New(ctx::Background(), config_, std::move(options));
  ASSERT_TRUE(pool) << pool.error().Message();
  errs::Result<Rows> slept;
  // The jthread joins when destroyed, so an ASSERT that returns early still waits for it; slept is
  // declared first and therefore outlives the thread that writes to it.
  std::jthread sleeper([&] { slept = (*pool)->Query(ctx::Background(), "SELECT pg_sleep(30)"); });
  // The server ends the session while its statement runs, as a shutting
  // down or failing server does.
  bool ended = false;
  // The sleeping query may not have reached the server yet, so this retries up to 200 times, 20 ms
  // apart, or about 4 seconds of waiting.
  for (int i = 0; i < 200 && !ended; ++i) {
    std::this_thread::sleep_for(20ms);
    auto rows = admin_->Query(ctx::Background(),
                              "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                              "WHERE query = 'SELECT pg_sleep(30)' AND pid <> pg_backend_pid()");
    ASSERT_TRUE(rows) << rows.error().Message();
    ended = rows->size() > 0;
  }
  ASSERT_TRUE(ended);
  // slept is written by the other thread and may be read only after this join.
  sleeper.join();
  ASSERT_FALSE(slept);
  EXPECT_TRUE(IsUnavailable(slept.error())) << slept.error().Message();

  // Back without a restart: the pool opens a new connection.
  auto again = (*pool)->Query(ctx::Background(), "SELECT 1::int4");
  ASSERT_TRUE(again) << again.error().Message();
}

}  // namespace
}  // namespace kalvento::pg
