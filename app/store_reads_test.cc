// What the running handler asks the store for per request once warm: the
// session view and info answer from memory, the staff list reads its one
// document, and a write by another process (a second store client) is seen.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "app/new_handler.h"
#include "app/open_store.h"
#include "app/runtime_store_test_support.h"
#include "app/test_support.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/platform/jsonx/value.h"
#include "internal/setup/repository.h"
#include "internal/store/postgres/store_test_support.h"
#include "internal/store/storetest/counting.h"
#include "internal/tenant/tenant.h"

namespace kalvento::app {
namespace {

using namespace std::chrono_literals;

struct Answer {
  int status = 0;
  std::string body;
  std::string set_cookie;
};

class StoreReadsTest : public fixtures::MigratedStoreTest {
 protected:
  static Answer Call(const httpx::Handler& handler, std::string method, std::string_view target,
                     const std::string& cookie = "", std::string body = "") {
    httpx::Request r;
    r.method = std::move(method);
    r.target = std::string(target);
    r.url = *httpx::ParseTarget(target);
    r.host = "127.0.0.1";
    r.remote_addr = "127.0.0.1:4000";
    if (!cookie.empty()) r.header.Set("Cookie", cookie);
    if (!body.empty()) {
      r.header.Set("Content-Type", "application/json");
      r.content_length = static_cast<std::int64_t>(body.size());
      r.body = httpx::StringBody(std::move(body));
    }
    httpx::ResponseRecorder rec;
    handler(rec, r);
    Answer a{rec.code(), rec.body(), rec.result_header().Get("Set-Cookie")};
    return a;
  }
};

TEST_F(StoreReadsTest, WarmRequestsAnswerFromMemoryAndHearOtherProcesses) {
  std::shared_ptr<store::storetest::Counting> counted;
  Options options{.config = RuntimeConfig(/*demo=*/true)};
  options.wrap_store = [&counted](std::shared_ptr<store::Store> st) {
    counted = store::storetest::Counting::Over(std::move(st));
    return std::shared_ptr<store::Store>(counted);
  };
  auto built = NewHandler(std::move(options));
  ASSERT_TRUE(built) << built.error().Message();
  const httpx::Handler& h = built->handler;

  const Answer state = Call(h, "GET", "/api/v1/setup/state");
  ASSERT_EQ(state.status, 200) << state.body;
  auto parsed = jsonx::Parse(state.body);
  ASSERT_TRUE(parsed);
  const jsonx::Value* demo = parsed->Find("demo");
  ASSERT_TRUE(demo != nullptr && demo->Find("email") != nullptr) << state.body;
  const std::string address = demo->Find("email")->text();
  ASSERT_EQ(
      Call(h, "POST", "/api/v1/setup/complete", "", R"({"demo":true,"language":"de"})").status,
      201);
  const Answer login = Call(h, "POST", "/api/v1/auth/login", "",
                            R"({"email":")" + address + R"(","password":"beliebig"})");
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string cookie = login.set_cookie.substr(0, login.set_cookie.find(';'));
  ASSERT_TRUE(cookie.starts_with("kalvento_session=")) << login.set_cookie;

  // Warm once the memo hears the store's announcements: a request that
  // reaches the store no more.
  bool warm = false;
  for (int i = 0; i < 500 && !warm; ++i) {
    const std::int64_t before = counted->calls();
    ASSERT_EQ(Call(h, "GET", "/api/v1/info", cookie).status, 200);
    warm = counted->calls() == before;
    if (!warm) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(warm);

  struct Route {
    std::string_view target;
    std::int64_t most_calls;
  } routes[] = {
      {"/api/v1/auth/session", 0},
      {"/api/v1/info", 0},
      {"/api/v1/staff", 1},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.target);
    for (int i = 0; i < 5; ++i) {
      const std::int64_t before = counted->calls();
      const Answer a = Call(h, "GET", route.target, cookie);
      EXPECT_EQ(a.status, 200) << a.body;
      EXPECT_LE(counted->calls() - before, route.most_calls);
    }
  }
  EXPECT_NE(Call(h, "GET", "/api/v1/info", cookie).body.find(R"("setupRequired":false)"),
            std::string::npos);

  // A second store client (the console, another tool) removes the set-up
  // record: the next answers say so without a restart.
  {
    auto other = app::OpenStore(logx::Default(), RuntimeConfig(/*demo=*/true));
    ASSERT_TRUE(other) << other.error().Message();
    const store::Collection settings = store::ParseCollection(setup::kCollection).value();
    ASSERT_TRUE((*other)->Documents().Delete(ctx::Background(), tenant::Platform(), settings,
                                             setup::kRecordID));
    ASSERT_TRUE((*other)->Close());
  }
  bool seen = false;
  for (int i = 0; i < 500 && !seen; ++i) {
    if (i > 0) std::this_thread::sleep_for(10ms);
    seen = Call(h, "GET", "/api/v1/info").body.find(R"("setupRequired":true)") != std::string::npos;
  }
  EXPECT_TRUE(seen);

  ASSERT_TRUE(built->runtime->Close());
}

}  // namespace
}  // namespace kalvento::app
