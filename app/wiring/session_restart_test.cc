// The sessions of an ended process, served on a real listener: the runtime
// is closed and built again on the same database, as a restart of the
// server does, and what a browser still carries from before is refused
// wherever a session is needed, while the sign-in and the open probes
// serve it as a caller without one.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "app/wiring/served_runtime_test_support.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::app::wiring {
namespace {

class SessionRestartTest : public testing::ServedRuntimeTest {
 protected:
  // The runtime's sessions run on the test's clock, which stands still
  // until the test moves it; it starts in the middle of the current second.
  void Serve() {
    ASSERT_NO_FATAL_FAILURE(testing::ServedRuntimeTest::Serve(
        {.config = RuntimeConfig(), .session_clock = [now = now_] {
           return clock::Instant(std::chrono::nanoseconds(now->load()));
         }}));
  }
  void Advance(std::chrono::nanoseconds by) { now_->fetch_add(by.count()); }

  // Closes the runtime and serves a new one on the same database; the
  // cookie stays, as the browser keeps it.
  void RestartKeepingTheCookie() {
    client_.reset();
    server_.reset();
    ASSERT_TRUE(built_->runtime->Close());
    built_.reset();
    ASSERT_NO_FATAL_FAILURE(Serve());
  }

  // The fault code and reason of an answer, "<status> <code> <reason>".
  static std::string Said(const httpx::servertest::Answer& a) {
    const auto member = [&a](std::string_view name) {
      const std::string key = "\"" + std::string(name) + "\":\"";
      const std::size_t at = a.body.find(key);
      if (at == std::string::npos) return std::string("-");
      const std::size_t from = at + key.size();
      return a.body.substr(from, a.body.find('"', from) - from);
    };
    return std::to_string(a.status) + " " + member("code") + " " + member("reason");
  }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> now_ = std::make_shared<std::atomic<std::int64_t>>(
      (std::chrono::floor<std::chrono::seconds>(clock::Now()) + std::chrono::milliseconds(500))
          .time_since_epoch()
          .count());
};

// A session signed out before the restart, and one still signed in, are
// both refused by every route that needs a session with the answer the
// session view gives, again and again; before, the new process took the
// signed-out token up afresh. The sign-in with the stale cookie signs in.
TEST_F(SessionRestartTest, ARestartedServerRefusesTheSessionsOfTheEndedProcessOnEveryRoute) {
  ASSERT_NO_FATAL_FAILURE(Serve());
  ASSERT_NO_FATAL_FAILURE(SignInDemonstration());
  const std::string signed_out = cookie_;
  ASSERT_EQ(Ask("GET", "/api/v1/orders").status, 200);
  ASSERT_EQ(Ask("POST", "/api/v1/auth/logout").status, 204);
  ASSERT_EQ(Said(Ask("GET", "/api/v1/orders")),
            "401 auth.session_idle_timeout -");  // refused while the process lives
  // Signed in again in the next second (a token of the same account issued
  // in the same second would be the same session), without the cookie the
  // sign-out deleted.
  Advance(std::chrono::seconds(1));
  cookie_.clear();
  ASSERT_NO_FATAL_FAILURE(SignIn());
  ASSERT_NE(cookie_, signed_out);
  const std::string live = cookie_;
  ASSERT_EQ(Ask("GET", "/api/v1/orders").status, 200);

  ASSERT_NO_FATAL_FAILURE(RestartKeepingTheCookie());
  for (const auto& [name, cookie] :
       {std::pair{"signed out", signed_out}, std::pair{"live", live}}) {
    SCOPED_TRACE(name);
    cookie_ = cookie;
    const httpx::servertest::Answer view = Ask("GET", "/api/v1/auth/session");
    EXPECT_EQ(Said(view), "401 auth.session_invalidated serverRestart") << view.body;
    for (const char* path : {"/api/v1/orders", "/api/v1/orders", "/api/v1/data-freshness"}) {
      SCOPED_TRACE(path);
      const httpx::servertest::Answer refused = Ask("GET", path);
      EXPECT_EQ(Said(refused), Said(view)) << refused.body;
      EXPECT_EQ(refused.Field("x-kalvento-session-ended"), "1");
      EXPECT_TRUE(refused.Field("set-cookie").value_or("").starts_with("kalvento_session=;"))
          << refused.head;
    }
    // The open probe answers as to anyone.
    const httpx::servertest::Answer info = Ask("GET", "/api/v1/info");
    EXPECT_EQ(info.status, 200) << info.body;
  }
  // The sign-in carrying the stale cookie signs in; its session is this
  // process's own (in the ended session's second the very same token, now
  // signed in here).
  ASSERT_NO_FATAL_FAILURE(SignIn());
  EXPECT_EQ(Ask("GET", "/api/v1/orders").status, 200);
  EXPECT_EQ(Ask("GET", "/api/v1/auth/session").status, 200);
}

}  // namespace
}  // namespace kalvento::app::wiring
