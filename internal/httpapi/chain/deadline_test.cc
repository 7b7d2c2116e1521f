// The request budget: buffered answers, the time-out, the client going
// away, and the write deadline.

#include "internal/httpapi/chain/deadline.h"

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/httpapi/chain/router.h"
#include "internal/httpapi/httpapi.h"
#include "internal/httpapi/httpapi_test_support.h"
#include "internal/httpapi/response/json.h"
#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/platform/logx/capture_handler.h"

namespace kalvento::httpapi::chain {
namespace {

using fixtures::MakeRequest;
using fixtures::Serve;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::SizeIs;
using namespace std::chrono_literals;

struct Probe {
  // An answer kept elsewhere and shared by every read of it.
  std::shared_ptr<const std::string> kept = std::make_shared<const std::string>("{\"kept\":true}");
  std::promise<errs::Error> late_write;
  std::promise<errs::Error> context_end;
  std::promise<void> waiting;
};

void BudgetRoutes(APIMux& mux, std::shared_ptr<Probe> probe) {
  mux.Handle("GET /api/v1/silent", [](httpx::ResponseWriter&, httpx::Request&) {});
  mux.Handle("GET /api/v1/late-status", [](httpx::ResponseWriter& w, httpx::Request&) {
    errs::Discard(w.Write("body"));
    w.WriteHeader(418);
    w.header().Set("X-After-Body", "kept");
  });
  // Drops a field an earlier step set and changes another.
  mux.Handle("GET /api/v1/drops-field", [](httpx::ResponseWriter& w, httpx::Request&) {
    w.header().Del("X-Request-Id");
    w.header().Set("Content-Security-Policy", "handler's");
  });
  // Outlives a short budget, then tries to answer.
  mux.Handle("GET /api/v1/overrun", [probe](httpx::ResponseWriter& w, httpx::Request& r) {
    w.header().Set("X-Handler", "dropped");
    r.context.Wait();
    response::Error(w, apperr::New("resource.conflict"));
    const errs::Result<std::size_t> written = w.Write("late");
    probe->late_write.set_value(written ? errs::Error() : written.error());
  });
  // Outlives a short budget, then fails on its ended context.
  mux.Handle("GET /api/v1/overrun-fails", [probe](httpx::ResponseWriter& w, httpx::Request& r) {
    r.context.Wait();
    response::Error(w, errs::Errorf("store: get: %w", r.context.Err()));
    probe->late_write.set_value(errs::Error());
  });
  mux.Handle("GET /api/v1/kept", [probe](httpx::ResponseWriter& w, httpx::Request&) {
    response::SharedJSON(w, 200, probe->kept);
  });
  mux.Handle("GET /api/v1/answers", [](httpx::ResponseWriter& w, httpx::Request&) {
    w.header().Set("X-Handler", "kept");
    w.WriteHeader(201);
    errs::Discard(w.Write("answer"));
  });
  // Waits for its context to end, like a store read would, under a short
  // budget.
  mux.Handle("GET /api/v1/waits-briefly", [probe](httpx::ResponseWriter& w, httpx::Request& r) {
    r.context.Wait();
    probe->context_end.set_value(r.context.Err());
    errs::Discard(w.Write("gave up"));
  });
  // Waits for its context to end.
  mux.Handle("GET /api/v1/waits", [probe](httpx::ResponseWriter&, httpx::Request& r) {
    probe->waiting.set_value();
    r.context.Wait();
    probe->context_end.set_value(r.context.Err());
  });
}

class DeadlineTest : public ::testing::Test {
 protected:
  DeadlineTest() {
    f_.options.extra_routes = [probe = probe_](APIMux& mux) { BudgetRoutes(mux, probe); };
    f_.options.request_budget = [](const httpx::Request& r) -> std::chrono::nanoseconds {
      return r.url.path == "/api/v1/waits" ? std::chrono::nanoseconds(10s)
                                           : std::chrono::nanoseconds(50ms);
    };
  }
  std::vector<std::pair<std::string, std::string>> Session() const {
    return {{"Cookie", "kalvento_session=" + f_.Token()}};
  }

  std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
  fixtures::Fixture f_;
};

TEST(RouteBudgetTest, LooksUpMethodAndExactPath) {
  struct Case {
    std::string method;
    std::string target;
    std::chrono::seconds budget;
  };
  const Case cases[] = {
      {"POST", "/api/v1/scale/sniff", 190s},
      {"POST", "/api/v1/data-freshness/refresh", 420s},
      {"POST", "/api/v1/server-management/data-freshness/refresh", 555s},
      {"GET", "/api/v1/orders?page=2", 600s},
      {"GET", "/api/v1/orders/", 120s},
      {"GET", "/api/v1/inventory/expiry.csv", 600s},
      {"POST", "/api/v1/analytics/daily-performance/fill-range", 600s},
      {"GET", "/api/v1/scale/sniff", 120s},
      {"GET", "/", 120s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    EXPECT_EQ(RouteBudget(MakeRequest(c.method, c.target)), c.budget);
  }
}

TEST_F(DeadlineTest, SendsTheBufferedAnswerWhenTheHandlerEnds) {
  auto api = f_.Build();
  const fixtures::Served silent = Serve(*api, MakeRequest("GET", "/api/v1/silent", Session()));
  EXPECT_EQ(silent.status, 200);
  EXPECT_EQ(silent.body, "");
  const fixtures::Served late = Serve(*api, MakeRequest("GET", "/api/v1/late-status", Session()));
  EXPECT_EQ(late.status, 200);
  EXPECT_EQ(late.body, "body");
  EXPECT_EQ(late.header.Get("X-After-Body"), "kept");
  EXPECT_FALSE(late.header.Get("X-Request-Id").empty());
  // The handler's fields are the answer's: one it changed is sent once as
  // it left it, one it dropped is not sent at all.
  const fixtures::Served dropped =
      Serve(*api, MakeRequest("GET", "/api/v1/drops-field", Session()));
  EXPECT_EQ(dropped.header.Values("Content-Security-Policy"),
            std::vector<std::string>{"handler's"});
  EXPECT_FALSE(dropped.header.Has("X-Request-Id"));
}

// The budget's copies of the answer's fields reuse what the thread's last
// request left: nothing of one answer reaches the next.
TEST_F(DeadlineTest, AnAnswerCarriesNoFieldOfTheOneBefore) {
  auto api = f_.Build();
  const char* const before[] = {"/api/v1/late-status", "/api/v1/drops-field", "/api/v1/overrun"};
  for (const char* path : before) {
    SCOPED_TRACE(path);
    Serve(*api, MakeRequest("GET", path, Session()));
    const fixtures::Served next = Serve(*api, MakeRequest("GET", "/api/v1/silent", Session()));
    EXPECT_EQ(next.status, 200);
    EXPECT_FALSE(next.header.Has("X-Handler"));
    EXPECT_FALSE(next.header.Has("X-After-Body"));
    EXPECT_THAT(next.header.Values("X-Request-Id"), SizeIs(1));
    EXPECT_THAT(next.header.Get("Content-Security-Policy"), HasSubstr("default-src 'self'"));
  }
}

// Records the shared bytes that reach it as it was given them.
class SharingRecorder final : public httpx::ResponseRecorder {
 public:
  errs::Result<std::size_t> WriteShared(std::shared_ptr<const std::string> data) override {
    shared = data;
    return Write(*data);
  }
  std::shared_ptr<const std::string> shared;
};

TEST_F(DeadlineTest, HandsSharedBytesToTheServersWriterUncopied) {
  // Through the whole chain (the log's recorder, the budget's buffer, the
  // guards): the writer below gets the kept string itself, not a copy.
  auto api = f_.Build();
  SharingRecorder rec;
  httpx::Request r = MakeRequest("GET", "/api/v1/kept", Session());
  api->ServeHTTP(rec, r);
  EXPECT_EQ(rec.code(), 200);
  EXPECT_EQ(rec.body(), *probe_->kept);
  EXPECT_EQ(rec.result_header().Get("Content-Type"), response::kJSONContentType);
  EXPECT_EQ(rec.shared.get(), probe_->kept.get());
}

TEST_F(DeadlineTest, AnswersTimeoutAndDropsTheLateAnswer) {
  auto api = f_.Build();
  const fixtures::Served s = Serve(*api, MakeRequest("GET", "/api/v1/overrun", Session()));
  EXPECT_EQ(s.status, 504);
  EXPECT_THAT(s.body, HasSubstr("\"code\":\"internal.timeout\""));
  EXPECT_FALSE(s.header.Has("X-Handler"));
  EXPECT_EQ(s.header.Get("Content-Security-Policy").empty(), false);

  auto late = probe_->late_write.get_future();
  ASSERT_EQ(late.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(errs::Is(late.get(), kErrHandlerTimeout));

  const std::vector<std::string> lines = f_.RequestLines();
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_THAT(lines[0], MatchesRegex("level=ERROR msg=request .* status=504 .* "
                                     "code=internal.timeout number=KV-[0-9]{4}"));
  // The handler's later fault note does not reach the event.
  ASSERT_THAT(f_.activity->events(), SizeIs(1));
  EXPECT_EQ(f_.activity->events()[0].code, "internal.timeout");
}

// A request served on the I/O thread answers through the server's writer
// with the chain's fields, and a wait it was not expected to make still
// ends at its budget; one on a worker keeps the budget's own answer.
TEST_F(DeadlineTest, ARequestServedInPlaceAnswersItselfWithinItsBudget) {
  auto api = f_.Build();
  httpx::Request answers = MakeRequest("GET", "/api/v1/answers", Session());
  answers.runs_inline = true;
  const fixtures::Served s = Serve(*api, std::move(answers));
  EXPECT_EQ(s.status, 201);
  EXPECT_EQ(s.body, "answer");
  EXPECT_EQ(s.header.Get("X-Handler"), "kept");
  EXPECT_FALSE(s.header.Get("X-Request-Id").empty());
  EXPECT_FALSE(s.header.Get("Content-Security-Policy").empty());

  httpx::Request waits = MakeRequest("GET", "/api/v1/waits-briefly", Session());
  waits.runs_inline = true;
  const fixtures::Served late = Serve(*api, std::move(waits));
  EXPECT_EQ(late.body, "gave up");
  auto ended = probe_->context_end.get_future();
  ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(errs::Is(ended.get(), ctx::kDeadlineExceeded));

  const fixtures::Served worker = Serve(*api, MakeRequest("GET", "/api/v1/overrun", Session()));
  EXPECT_EQ(worker.status, 504);
  EXPECT_THAT(worker.body, HasSubstr("\"code\":\"internal.timeout\""));

  const std::vector<std::string> lines = f_.RequestLines();
  ASSERT_THAT(lines, SizeIs(3));
  EXPECT_THAT(lines[0], MatchesRegex("level=INFO msg=request .* status=201 .*"));
}

// A request gets one outcome: the budget's 504 is logged as the failure and
// on the request's line, and the handler failing later on its ended
// context adds no second failure with the same request id.
TEST_F(DeadlineTest, ALateFailureAfterTheTimeoutIsNoSecondOutcome) {
  logx::ScopedDefaultCapture defaults(logx::Level::kInfo);
  auto api = f_.Build();
  const fixtures::Served s = Serve(*api, MakeRequest("GET", "/api/v1/overrun-fails", Session()));
  EXPECT_EQ(s.status, 504);
  auto late = probe_->late_write.get_future();
  ASSERT_EQ(late.wait_for(5s), std::future_status::ready);

  const std::string id = s.header.Get("X-Request-Id");
  std::vector<std::string> failures;
  for (const std::string& line : defaults.Lines()) {
    if (line.find("level=ERROR") != std::string::npos) failures.push_back(line);
  }
  ASSERT_THAT(failures, SizeIs(1));
  EXPECT_THAT(failures[0], HasSubstr("status=504"));
  EXPECT_THAT(failures[0], HasSubstr("requestId=" + id));
  const std::vector<std::string> lines = f_.RequestLines();
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_THAT(lines[0], MatchesRegex("level=ERROR msg=request .* status=504 .*requestId=" + id +
                                     ".* code=internal.timeout number=KV-[0-9]{4}"));
}

TEST_F(DeadlineTest, AbandonsTheRequestWhenItsClientLeaves) {
  auto api = f_.Build();
  httpx::Request r = MakeRequest("GET", "/api/v1/waits", Session());
  auto [c, cancel] = ctx::WithCancel(ctx::Background());
  r.context = c;
  // The client leaves while the handler waits.
  std::jthread hang_up([cancel, waiting = probe_->waiting.get_future()] {
    waiting.wait();
    cancel();
  });
  httpx::ResponseRecorder rec;
  api->ServeHTTP(rec, r);
  hang_up.join();
  EXPECT_FALSE(rec.wrote_header());
  EXPECT_EQ(rec.body(), "");

  auto ended = probe_->context_end.get_future();
  ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(errs::Is(ended.get(), ctx::kCanceled));

  const std::vector<std::string> lines = f_.RequestLines();
  ASSERT_THAT(lines, SizeIs(1));
  EXPECT_THAT(lines[0], MatchesRegex("level=INFO msg=request .* status=499 .* canceled=true"));
  ASSERT_THAT(f_.activity->events(), SizeIs(1));
  EXPECT_EQ(f_.activity->events()[0].status, 499);
  EXPECT_THAT(f_.faults->Recent(fixtures::Pharmacy("apo-1"), 10), SizeIs(0));
}

// A writer that remembers the write deadline it was given.
class DeadlineRecorder final : public httpx::ResponseWriter, public httpx::DeadlineSetter {
 public:
  httpx::Header& header() override { return rec_.header(); }
  void WriteHeader(int status) override { rec_.WriteHeader(status); }
  errs::Result<std::size_t> Write(std::string_view data) override { return rec_.Write(data); }
  errs::Result<void> SetWriteDeadline(std::chrono::steady_clock::time_point t) override {
    write_deadline = t;
    return {};
  }
  errs::Result<void> SetReadDeadline(std::chrono::steady_clock::time_point) override { return {}; }
  httpx::WriterCapabilities Capabilities() override { return {.deadlines = this}; }
  std::optional<std::chrono::steady_clock::time_point> write_deadline;

 private:
  httpx::ResponseRecorder rec_;
};

TEST_F(DeadlineTest, KeepsTheConnectionWritableUntilTheBudgetAnswers) {
  f_.options.request_budget = nullptr;
  f_.options.extra_routes = [](APIMux& mux) {
    for (const char* pattern :
         {"POST /api/v1/scale/sniff", "GET /api/v1/orders", "GET /api/v1/x"}) {
      mux.Handle(pattern, [](httpx::ResponseWriter& w, httpx::Request&) { w.WriteHeader(204); });
    }
  };
  auto api = f_.Build();
  struct Case {
    std::string method;
    std::string target;
    std::chrono::seconds pushed;
  };
  const Case cases[] = {{"POST", "/api/v1/scale/sniff", 191s},
                        {"GET", "/api/v1/orders", 601s},
                        {"GET", "/api/v1/x", 121s}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    DeadlineRecorder w;
    httpx::Request r = MakeRequest(c.method, c.target, Session());
    r.remote_addr = "127.0.0.1:4000";  // the scale is driven from this machine
    const auto before = std::chrono::steady_clock::now();
    api->ServeHTTP(w, r);
    ASSERT_TRUE(w.write_deadline.has_value());
    EXPECT_GE(*w.write_deadline, before + c.pushed);
    EXPECT_LT(*w.write_deadline, before + c.pushed + 5s);
  }
}

}  // namespace
}  // namespace kalvento::httpapi::chain
