// What the running handler asks the store for per request once warm: the
// session view and info answer from memory, the staff list reads its one
// document, and a write by another process (a second store client) is seen.
// The requests it names for the I/O thread ask the store nothing even cold,
// and do complete there through the real server.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "app/apptest/runtime_store_test_support.h"
#include "app/apptest/test_support.h"
#include "app/runtime/open_store.h"
#include "app/wiring/new_handler.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/platform/httpx/server_test_support.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/setup/repository.h"
#include "internal/store/postgres/store_test_support.h"
#include "internal/store/storetest/counting.h"
#include "internal/webui/embed.h"

namespace kalvento::app::wiring {
namespace {

using namespace std::chrono_literals;

struct ReadsAnswer {
  int status = 0;
  std::string body;
  std::string set_cookie;
};

class StoreReadsTest : public apptest::MigratedStoreTest {
 protected:
  static ReadsAnswer Call(const httpx::Handler& handler, std::string method,
                          std::string_view target, const std::string& cookie = "",
                          std::string body = "") {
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
    ReadsAnswer a{rec.code(), rec.body(), rec.result_header().Get("Set-Cookie")};
    return a;
  }

  // Completes the demonstration set-up and signs in: the session cookie.
  static std::string SignIn(const httpx::Handler& h) {
    const ReadsAnswer state = Call(h, "GET", "/api/v1/setup/state");
    EXPECT_EQ(state.status, 200) << state.body;
    auto parsed = jsonx::Parse(state.body);
    const jsonx::Value* demo = parsed ? parsed->Find("demo") : nullptr;
    if (demo == nullptr || demo->Find("email") == nullptr) {
      ADD_FAILURE() << state.body;
      return "";
    }
    const std::string address = demo->Find("email")->text();
    EXPECT_EQ(
        Call(h, "POST", "/api/v1/setup/complete", "", R"({"demo":true,"language":"de"})").status,
        201);
    const ReadsAnswer login = Call(h, "POST", "/api/v1/auth/login", "",
                                   R"({"email":")" + address + R"(","password":"beliebig"})");
    EXPECT_EQ(login.status, 200) << login.body;
    const std::string cookie = login.set_cookie.substr(0, login.set_cookie.find(';'));
    if (!cookie.starts_with("kalvento_session=")) ADD_FAILURE() << login.set_cookie;
    return cookie;
  }
  // The demonstration runtime over a store that counts its calls.
  errs::Result<Built> NewCountedHandler(std::shared_ptr<store::storetest::Counting>& counted) {
    Options options{.config = RuntimeConfig(/*demo=*/true)};
    options.wrap_store = [&counted](std::shared_ptr<store::Store> st) {
      counted = store::storetest::Counting::Over(std::move(st));
      return std::shared_ptr<store::Store>(counted);
    };
    return NewHandler(std::move(options));
  }
};

TEST_F(StoreReadsTest, WarmRequestsAnswerFromMemoryAndHearOtherProcesses) {
  std::shared_ptr<store::storetest::Counting> counted;
  auto built = NewCountedHandler(counted);
  ASSERT_TRUE(built) << built.error().Message();
  const httpx::Handler& h = built->handler;

  const std::string cookie = SignIn(h);
  ASSERT_FALSE(HasFatalFailure());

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
      {"/api/v1/staff", 0},
      // The office inbox reads the office cache, the workflow and three
      // room configurations: all kept with the read cache's copies.
      {"/api/v1/rooms/office/config", 0},
      {"/api/v1/orders", 0},
  };
  // Tests beside this one write set-up records of their own in the same
  // database, and each announcement makes the memo forget once: the fewest
  // calls of twenty requests count, and a regression costs calls in each.
  for (const Route& route : routes) {
    SCOPED_TRACE(route.target);
    std::int64_t fewest = std::numeric_limits<std::int64_t>::max();
    for (int i = 0; i < 20; ++i) {
      const std::int64_t before = counted->calls();
      const ReadsAnswer a = Call(h, "GET", route.target, cookie);
      EXPECT_EQ(a.status, 200) << a.body;
      fewest = std::min(fewest, counted->calls() - before);
    }
    EXPECT_LE(fewest, route.most_calls);
  }
  EXPECT_NE(Call(h, "GET", "/api/v1/info", cookie).body.find(R"("setupRequired":false)"),
            std::string::npos);

  // The staff list is held in memory, and so is the settings answer made of
  // it. Written in this process through any store layer: in the very next
  // answers.
  const ReadsAnswer settings = Call(h, "GET", "/api/v1/settings", cookie);
  ASSERT_EQ(settings.status, 200) << settings.body;
  ASSERT_EQ(Call(h, "GET", "/api/v1/settings", cookie).body, settings.body);
  EXPECT_EQ(settings.body.find("written-here"), std::string::npos);
  ASSERT_EQ(Call(h, "PUT", "/api/v1/staff/written-here/pin", cookie,
                 R"({"pin":"4711","positions":["filling"]})")
                .status,
            200);
  EXPECT_NE(Call(h, "GET", "/api/v1/staff", cookie).body.find("written-here"), std::string::npos);
  EXPECT_NE(Call(h, "GET", "/api/v1/settings", cookie)
                .body.find(R"("written-here":{"positions":["filling"],"hasPin":true})"),
            std::string::npos);
  // Written by another process: in the answers once the database announced
  // it.
  {
    auto other = runtime::OpenStore(logx::Default(), RuntimeConfig(/*demo=*/true));
    ASSERT_TRUE(other) << other.error().Message();
    const store::Collection staff = store::ParseCollection("staff").value();
    auto stored =
        (*other)->Documents().Get(ctx::Background(), tenant::Demo(), staff, "written-here");
    ASSERT_TRUE(stored) << stored.error().Message();
    std::string payload = stored->payload;
    const std::size_t at = payload.find(R"("abfueller")");
    ASSERT_NE(at, std::string::npos) << payload;
    payload.insert(at + 11, R"(,"versand")");
    ASSERT_TRUE((*other)->Documents().Put(
        ctx::Background(), tenant::Demo(), staff,
        {.id = "written-here", .payload = payload, .expected_version = stored->version}));
    ASSERT_TRUE((*other)->Close());
  }
  bool listed = false;
  for (int i = 0; i < 500 && !listed; ++i) {
    if (i > 0) std::this_thread::sleep_for(10ms);
    listed = Call(h, "GET", "/api/v1/staff", cookie).body.find("shipping") != std::string::npos;
  }
  EXPECT_TRUE(listed);

  // A second store client (the console, another tool) removes the set-up
  // record: the next answers say so without a restart.
  {
    auto other = runtime::OpenStore(logx::Default(), RuntimeConfig(/*demo=*/true));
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

TEST_F(StoreReadsTest, MemoryAnswersCompleteOnTheIOThreadWithoutTheStore) {
  std::shared_ptr<store::storetest::Counting> counted;
  auto built = NewCountedHandler(counted);
  ASSERT_TRUE(built) << built.error().Message();
  ASSERT_TRUE(built->runs_inline);
  const std::string cookie = SignIn(built->handler);
  ASSERT_FALSE(HasFatalFailure());

  std::string asset, asset_body;
  webui::Bundle()->Walk([&](const webui::File& f) {
    if (asset.empty() && f.name.starts_with("assets/") && f.name.ends_with(".js")) {
      asset = "/" + std::string(f.name);
      asset_body = std::string(f.data);
    }
  });
  ASSERT_FALSE(asset.empty());

  // One I/O thread: whatever completes inline runs on it, and a worker is
  // never that thread.
  sync::Mutex mu;
  std::map<std::string, std::thread::id> ran_on;
  httpx::ServerOptions so;
  so.io_threads = 1;
  so.runs_inline = built->runs_inline;
  so.handler = [&, h = built->handler](httpx::ResponseWriter& w, httpx::Request& r) {
    {
      sync::MutexLock lock(mu);
      ran_on[r.method + " " + r.url.path] = std::this_thread::get_id();
    }
    h(w, r);
  };
  httpx::servertest::TestServer server(std::move(so));
  httpx::servertest::RawClient client(server.port());
  ASSERT_TRUE(client.connected());
  const auto exchange = [&](std::string_view method, std::string_view path) {
    EXPECT_TRUE(client.Send(std::string(method) + " " + std::string(path) +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\n\r\n"));
    return httpx::servertest::ReadAnswer(client, method == "HEAD");
  };

  // Info and the session view read the set-up record: on a worker until it
  // is held in memory (the store's announcements are heard), then inline.
  const auto file = exchange("GET", asset);
  EXPECT_EQ(file.status, 200) << file.head;
  bool held = false;
  for (int i = 0; i < 500 && !held; ++i) {
    if (i > 0) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(exchange("GET", "/api/v1/info").status, 200);
    sync::MutexLock lock(mu);
    held = ran_on["GET /api/v1/info"] == ran_on["GET " + asset];
  }
  ASSERT_TRUE(held);
  // Hearing the announcements starts one read of the session policy in the
  // background; once it is done the store stays quiet.
  for (std::int64_t seen = -1; seen != counted->calls();) {
    seen = counted->calls();
    std::this_thread::sleep_for(100ms);
  }

  EXPECT_EQ(file.body, asset_body);
  EXPECT_NE(file.Field("content-type").value_or("").find("javascript"), std::string::npos);
  EXPECT_EQ(file.Field("x-content-type-options").value_or(""), "nosniff");
  const std::vector<std::string> inline_requests = {"HEAD " + asset, "GET /", "GET /api/v1/health",
                                                    "GET /api/v1/version"};
  // An announcement of another test's set-up record makes the session
  // policy's memo forget, and the one request that meets it reads the store
  // on a worker: such a round is repeated, as below.
  bool static_quiet = false;
  for (int round = 0; round < 20 && !static_quiet; ++round) {
    const std::int64_t before = counted->calls();
    const auto head = exchange("HEAD", asset);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Field("content-length").value_or(""), std::to_string(asset_body.size()));
    const auto shell = exchange("GET", "/");
    EXPECT_EQ(shell.status, 200);
    EXPECT_EQ(shell.Field("cache-control").value_or(""), "no-cache, must-revalidate");
    EXPECT_EQ(exchange("GET", "/assets/missing-00000000.js").status, 404);
    const auto health = exchange("GET", "/api/v1/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_NE(health.body.find(R"("status":"ok")"), std::string::npos) << health.body;
    EXPECT_EQ(exchange("GET", "/api/v1/version").status, 200);
    sync::MutexLock lock(mu);
    const std::thread::id io = ran_on["GET " + asset];
    static_quiet = counted->calls() == before;
    for (const std::string& request : inline_requests) {
      static_quiet = static_quiet && ran_on[request] == io;
    }
  }
  EXPECT_TRUE(static_quiet)
      << "the static answers and health read the store or left the I/O thread";

  // Tests running beside this one write their own set-up records in the
  // same database, and each announcement makes the memo forget: a round that
  // met one is repeated. A regression reads the store in every round.
  bool quiet = false;
  for (int round = 0; round < 20 && !quiet; ++round) {
    const std::int64_t start = counted->calls();
    const auto session = exchange("GET", "/api/v1/auth/session");
    EXPECT_EQ(session.status, 200) << session.body;
    EXPECT_NE(session.body.find(R"("user")"), std::string::npos) << session.body;
    EXPECT_EQ(exchange("GET", "/api/v1/info").status, 200);
    sync::MutexLock lock(mu);
    const std::thread::id io = ran_on["GET " + asset];
    quiet = counted->calls() == start && ran_on["GET /api/v1/auth/session"] == io &&
            ran_on["GET /api/v1/info"] == io;
  }
  EXPECT_TRUE(quiet);

  // The staff list and the settings (which carry the staff's stations): on
  // a worker while the pharmacy's records are not held, then inline. A
  // write in this process is in the very next answer either way.
  const auto read = [&](const std::string& path) {
    const auto answer = exchange("GET", path);
    EXPECT_EQ(answer.status, 200) << answer.body;
    sync::MutexLock lock(mu);
    return std::pair(answer.body, ran_on["GET " + path] == ran_on["GET " + asset]);
  };
  // The tests beside this one write the same demonstration pharmacy's
  // settings and staff in the same database, and each announcement makes
  // the cache forget them: under a busy test run a read may stay on a
  // worker for many seconds. So a wait that ends on a worker only warns
  // (its answer must still be fresh), and at least one of the four waits
  // must end on the I/O thread.
  int inline_answers = 0;
  const auto inline_read = [&](const std::string& path) {
    std::string body;
    for (int i = 0; i < 2000; ++i) {
      if (i > 0) std::this_thread::sleep_for(10ms);
      bool on_io = false;
      std::tie(body, on_io) = read(path);
      if (on_io) {
        ++inline_answers;
        return body;
      }
    }
    std::fprintf(stderr, "warning: %s stayed on a worker for 20 s\n", path.c_str());
    return body;
  };
  const auto write_pin = [&](const std::string& account) {
    EXPECT_EQ(Call(built->handler, "PUT", "/api/v1/staff/" + account + "/pin", cookie,
                   R"({"pin":"4711","positions":["filling"]})")
                  .status,
              200);
  };
  for (const std::string path : {"/api/v1/staff", "/api/v1/settings"}) {
    SCOPED_TRACE(path);
    const std::string cold_account = "cold" + std::to_string(path.size());
    write_pin(cold_account);
    const auto [cold, cold_inline] = read(path);
    EXPECT_FALSE(cold_inline) << "records no longer held were answered on the I/O thread";
    EXPECT_NE(cold.find(cold_account), std::string::npos) << cold;
    EXPECT_NE(inline_read(path).find(cold_account), std::string::npos);
    const std::string held_account = "held" + std::to_string(path.size());
    write_pin(held_account);
    EXPECT_NE(read(path).first.find(held_account), std::string::npos);
    EXPECT_NE(inline_read(path).find(held_account), std::string::npos);
  }
  EXPECT_GT(inline_answers, 0) << "no held read completed on the I/O thread";

  client.Close();
  ASSERT_TRUE(built->runtime->Close());
}

}  // namespace
}  // namespace kalvento::app::wiring
