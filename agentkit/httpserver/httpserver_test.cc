/*
 * Tests the two parts that keep a failing handler from spoiling an answer: StartedResponse, which
 * tracks whether the answer has begun, and the recovery middleware, which uses that fact to choose
 * between a 500 answer and the abort signal. Fake writers with different capabilities stand for
 * the connection. RecoverTest runs a handler inside the middleware and collects the log records,
 * the observer's reports and the number of answers, so each test can check all three.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agentkit/httpserver/panic.h"
#include "agentkit/httpserver/recover.h"
#include "agentkit/httpserver/started_response.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/platform/logx/logger.h"

namespace kalvento::agentkit::httpserver {
namespace {

// Keeps the statuses in the order they were sent, so a second WriteHeader shows up as a second
// entry, and joins the written data into one body. It offers no capabilities; the writers derived
// from it add theirs.
class FakeWriter : public httpx::ResponseWriter {
 public:
  httpx::Header& header() override { return header_; }
  void WriteHeader(int status) override { statuses.push_back(status); }
  errs::Result<std::size_t> Write(std::string_view data) override {
    body += data;
    return data.size();
  }
  httpx::WriterCapabilities Capabilities() override { return {}; }

  httpx::Header header_;
  std::vector<int> statuses;
  std::string body;
};

class FlushWriter : public FakeWriter, public httpx::Flusher {
 public:
  errs::Result<void> FlushError() override { return result; }
  // Names only the flusher; the other capabilities keep their defaults.
  httpx::WriterCapabilities Capabilities() override { return {.flusher = this}; }
  // A success unless a test puts an error in, so a plain FlushWriter flushes without fault.
  errs::Result<void> result;
};

// A connection that does no work: reads give zero bytes and writes claim to have taken everything.
// It only has to exist for a hand-over to succeed.
class FakeConn : public httpx::Conn {
 public:
  errs::Result<std::size_t> Read(const ctx::Context&, std::span<char>) override { return 0; }
  errs::Result<std::size_t> Write(const ctx::Context&, std::string_view d) override {
    return d.size();
  }
  void Close() override {}
};

class HijackWriter : public FakeWriter, public httpx::Hijacker {
 public:
  // Fails while fault is set; otherwise each call makes a new connection that belongs to the
  // caller.
  errs::Result<std::unique_ptr<httpx::Conn>> Hijack() override {
    if (fault) return errs::Fail(fault);
    return std::make_unique<FakeConn>();
  }
  httpx::WriterCapabilities Capabilities() override { return {.hijacker = this}; }
  errs::Error fault;
};

class FlushHijackWriter : public FakeWriter, public httpx::Flusher, public httpx::Hijacker {
 public:
  errs::Result<void> FlushError() override { return {}; }
  errs::Result<std::unique_ptr<httpx::Conn>> Hijack() override {
    return std::make_unique<FakeConn>();
  }
  httpx::WriterCapabilities Capabilities() override {
    // The noter is a member of its own, so its address tells whether StartedResponse passes the
    // wrapped writer's noter through.
    return {.flusher = this, .hijacker = this, .cancellations = &noter};
  }
  struct Noter : httpx::CancellationNoter {
    void NoteRequestCancellation() override { noted = true; }
    bool noted = false;
  } noter;
};

// A middleware's writer that can do nothing itself but leads to the inner one.
class UnwrapWriter : public FakeWriter {
 public:
  explicit UnwrapWriter(httpx::ResponseWriter& inner) : inner_(inner) {}
  // Passes on the inner writer's capabilities, while WriteHeader and Write still end in this
  // object's own records.
  httpx::WriterCapabilities Capabilities() override { return inner_.Capabilities(); }

 private:
  // Not owned. In the chain cases both writers are held by the same vector.
  httpx::ResponseWriter& inner_;
};

// Informational statuses such as 100 and 103 leave the final answer open, but 101 ends HTTP on the
// connection and so counts as the start. An empty write counts too, because writing a body, even
// of zero bytes, sends the header.
TEST(StartedResponseTest, StatusAndWritesStartTheAnswer) {
  struct Case {
    const char* name;
    std::function<void(httpx::ResponseWriter&)> act;
    bool want_started;
  };
  const Case cases[] = {
      {"nothing", [](httpx::ResponseWriter&) {}, false},
      {"100 continue", [](httpx::ResponseWriter& w) { w.WriteHeader(100); }, false},
      {"103 early hints", [](httpx::ResponseWriter& w) { w.WriteHeader(103); }, false},
      {"101 switching", [](httpx::ResponseWriter& w) { w.WriteHeader(101); }, true},
      {"200", [](httpx::ResponseWriter& w) { w.WriteHeader(200); }, true},
      {"zero-byte write", [](httpx::ResponseWriter& w) { errs::Discard(w.Write("")); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWriter inner;
    StartedResponse started(inner);
    c.act(started);
    EXPECT_EQ(started.started(), c.want_started);
  }
}

// A flush that fails with a real error still counts as started, while one that is not supported
// does not. A hand-over counts only when it succeeds; after a failed one the answer can still be
// written.
TEST(StartedResponseTest, FlushAndHandOverStartOnlyWhenTheyReachTheConnection) {
  struct Case {
    const char* name;
    // A factory rather than a writer, so that each case can set its own error before
    // StartedResponse wraps the object.
    std::function<std::unique_ptr<FakeWriter>()> make;
    bool hijack;  // else flush
    bool want_ok;
    bool want_started;
  };
  const errs::Error broken = errs::New("broken pipe");
  const Case cases[] = {
      {"flush without a flusher", [] { return std::make_unique<FakeWriter>(); }, false, false,
       false},
      {"flush failing otherwise",
       [&] {
         auto w = std::make_unique<FlushWriter>();
         // Any error other than "not supported" will do: it means that a flusher was there and was
         // tried.
         w->result = errs::Fail(broken);
         return w;
       },
       false, false, true},
      {"flush succeeding", [] { return std::make_unique<FlushWriter>(); }, false, true, true},
      {"failed hand-over",
       [&] {
         auto w = std::make_unique<HijackWriter>();
         w->fault = broken;
         return w;
       },
       true, false, false},
      {"hand-over", [] { return std::make_unique<HijackWriter>(); }, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<FakeWriter> inner = c.make();
    StartedResponse started(*inner);
    httpx::ResponseWriter& w = started;
    // The two results differ in type, so each is reduced to success or failure. A connection
    // handed over here is dropped at once.
    const bool ok =
        c.hijack ? static_cast<bool>(httpx::Hijack(w)) : static_cast<bool>(httpx::Flush(w));
    EXPECT_EQ(ok, c.want_ok);
    EXPECT_EQ(started.started(), c.want_started);
  }
  FakeWriter plain;
  StartedResponse started(plain);
  // Calls the method directly, without asking for the capability first. It must still report the
  // lack of a flusher as kErrNotSupported, so a caller can tell it from a broken connection.
  const errs::Result<void> flushed = started.FlushError();
  ASSERT_FALSE(flushed);
  EXPECT_TRUE(errs::Is(flushed.error(), httpx::kErrNotSupported));
}

// StartedResponse must offer flushing or hijacking exactly when the wrapped chain does: offering
// more would promise what cannot be done, offering less would hide it. Where it offers one, the
// pointer must be to itself.
TEST(StartedResponseTest, HandlerWriterOffersExactlyTheChainsCapabilities) {
  struct Case {
    const char* name;
    // Builds the chain, leaves ownership with the vector and returns the outermost writer.
    std::function<httpx::ResponseWriter&(std::vector<std::unique_ptr<FakeWriter>>&)> chain;
    bool want_flush;
    bool want_hijack;
  };
  const Case cases[] = {
      {"plain",
       [](auto& keep) -> httpx::ResponseWriter& { return *keep.emplace_back(new FakeWriter); },
       false, false},
      {"flusher",
       [](auto& keep) -> httpx::ResponseWriter& { return *keep.emplace_back(new FlushWriter); },
       true, false},
      {"hijacker",
       [](auto& keep) -> httpx::ResponseWriter& { return *keep.emplace_back(new HijackWriter); },
       false, true},
      {"both",
       [](auto& keep) -> httpx::ResponseWriter& {
         return *keep.emplace_back(new FlushHijackWriter);
       },
       true, true},
      {"flusher behind a wrapper",
       [](auto& keep) -> httpx::ResponseWriter& {
         // Refers to the writer on the heap, not to the vector's element, so it stays valid when
         // the next emplace_back moves the elements.
         auto& inner = *keep.emplace_back(new FlushWriter);
         return *keep.emplace_back(new UnwrapWriter(inner));
       },
       true, false},
      {"wrapper around a plain writer",
       [](auto& keep) -> httpx::ResponseWriter& {
         auto& inner = *keep.emplace_back(new FakeWriter);
         return *keep.emplace_back(new UnwrapWriter(inner));
       },
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<FakeWriter>> keep;
    httpx::ResponseWriter& inner = c.chain(keep);
    StartedResponse started(inner);
    const httpx::WriterCapabilities caps = started.Capabilities();
    // If the inner flusher were handed out instead, a handler could flush past the tracker and
    // started() would stay false.
    EXPECT_EQ(caps.flusher, c.want_flush ? &started : nullptr);
    EXPECT_EQ(caps.hijacker, c.want_hijack ? &started : nullptr);
    // What it does not handle itself is the wrapped writer's.
    EXPECT_EQ(caps.cancellations, inner.Capabilities().cancellations);
  }
}

// Gives the first attribute with that key, or null when there is none. The pointer leads into the
// record, so the record must live as long as it is used.
const logx::Attr* FindAttr(const logx::Record& record, std::string_view key) {
  for (const logx::Attr& a : record.attrs) {
    if (a.key == key) return &a;
  }
  return nullptr;
}

// A recovering chain around a handler, with captured logs, reports and
// answers.
class RecoverTest : public ::testing::Test {
 protected:
  RecoverTest() {
    request_.method = "POST";
    request_.url.path = "/api/v1/orders";
    // Set on the answer, not on the request: the requestId expected in the log is read from there.
    writer_.header().Set("X-Request-Id", "req-1");
  }

  // Runs the handler; true when the recovery threw the abort signal.
  bool Serve(httpx::Handler handler, PanicObserver own = nullptr) {
    // Stands for the program's error answer. It counts its calls and notes whether it was given
    // the original writer or the tracking wrapper.
    const Answer answer = [this](httpx::ResponseWriter& w) {
      ++answers_;
      answered_on_own_writer_ = &w == &writer_;
      w.WriteHeader(500);
    };
    httpx::Handler chain = RecoverWithObserver(logger_, std::move(own), answer)(std::move(handler));
    // Catches the abort signal alone. Anything else that escapes the middleware leaves Serve too
    // and fails the test.
    try {
      chain(writer_, request_);
    } catch (const httpx::AbortHandler&) {
      return true;
    }
    return false;
  }

  void ObserveInContext() {
    // Replaces the request's context with one that carries an observer; it stores a copy of each
    // report. It must run before Serve, which passes request_ on.
    request_.context = WithPanicObserver(
        request_.context, [this](const PanicDiagnostic& d) { reports_.push_back(d); });
  }

  // Shared with the logger below, so a test can read what the middleware logged. Members are built
  // in the order they are declared, so this one has to stay ahead of logger_.
  std::shared_ptr<logx::CaptureHandler> logs_ = std::make_shared<logx::CaptureHandler>();
  logx::Logger logger_{logs_};
  httpx::Request request_;
  FakeWriter writer_;
  std::vector<PanicDiagnostic> reports_;
  int answers_ = 0;
  bool answered_on_own_writer_ = false;
};

// Each handler first acts on the writer and then fails. With nothing or only a 100 sent, the
// middleware answers once and returns normally; after a 101, a 200 or an empty write, it gives no
// second answer and throws the abort signal. Both ways leave one report and one log record.
TEST_F(RecoverTest, AnswersBeforeTheResponseStartedAndAbortsAfter) {
  struct Case {
    const char* name;
    std::function<void(httpx::ResponseWriter&)> act;
    bool want_abort;
    const char* want_category;
  };
  const Case cases[] = {
      {"nothing written", [](httpx::ResponseWriter&) {}, false, "panic-before-response"},
      {"100 written", [](httpx::ResponseWriter& w) { w.WriteHeader(100); }, false,
       "panic-before-response"},
      {"101 written", [](httpx::ResponseWriter& w) { w.WriteHeader(101); }, true,
       "panic-after-response"},
      {"200 written", [](httpx::ResponseWriter& w) { w.WriteHeader(200); }, true,
       "panic-after-response"},
      {"empty body written", [](httpx::ResponseWriter& w) { errs::Discard(w.Write("")); }, true,
       "panic-after-response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs_->Clear();
    reports_.clear();
    answers_ = 0;
    // Repeated for each case on the same request. The single report expected below shows that the
    // newer observer takes the older one's place instead of adding to it.
    ObserveInContext();
    const bool aborted = Serve([&](httpx::ResponseWriter& w, httpx::Request&) {
      c.act(w);
      throw errs::Panic("boom");
    });
    EXPECT_EQ(aborted, c.want_abort);
    EXPECT_EQ(answers_, c.want_abort ? 0 : 1);
    if (!c.want_abort) {
      // The answer goes to the writer the middleware was given, not to its wrapper.
      EXPECT_TRUE(answered_on_own_writer_);
    }
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].source, "http");
    EXPECT_EQ(reports_[0].category, c.want_category);
    EXPECT_EQ(reports_[0].value, "boom");
    ASSERT_EQ(logs_->Records().size(), 1u);
    EXPECT_EQ(FindAttr(logs_->Records()[0], "responseStarted")->value.Bool(), c.want_abort);
  }
}

TEST_F(RecoverTest, LogsTheFailureWithTheRequestsFacts) {
  Serve([](httpx::ResponseWriter&, httpx::Request&) { throw std::runtime_error("bad state"); });
  // Held in a local, since record and the pointers from FindAttr refer into it.
  const std::vector<logx::Record> records = logs_->Records();
  ASSERT_EQ(records.size(), 1u);
  const logx::Record& record = records[0];
  EXPECT_EQ(record.level, logx::Level::kError);
  EXPECT_EQ(record.message, "handler panicked");
  EXPECT_EQ(FindAttr(record, "panic")->value.String(), "bad state");
  EXPECT_EQ(FindAttr(record, "method")->value.String(), "POST");
  EXPECT_EQ(FindAttr(record, "path")->value.String(), "/api/v1/orders");
  EXPECT_EQ(FindAttr(record, "requestId")->value.String(), "req-1");
  EXPECT_FALSE(FindAttr(record, "responseStarted")->value.Bool());
  EXPECT_FALSE(FindAttr(record, "stack")->value.String().empty());
  EXPECT_EQ(answers_, 1);
}

// The text comes from the exception where it has one: the message of a panic, what() of a standard
// exception, the value of a relayed failure. A thrown 42 offers none and becomes "unknown panic".
TEST_F(RecoverTest, ReportsTheTextOfEachKindOfFailure) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string want;
  };
  const Case cases[] = {
      {"programming error", [] { throw errs::Panic("no location given"); }, "no location given"},
      {"standard exception", [] { throw std::out_of_range("index 7"); }, "index 7"},
      {"relayed", [] { throw HandlerPanic("relayed", errs::Stack::Capture()); }, "relayed"},
      {"anything else", [] { throw 42; }, "unknown panic"},
  };
  ObserveInContext();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The observer was installed once, before the loop, so its list has to be emptied for each
    // case.
    reports_.clear();
    Serve([&](httpx::ResponseWriter&, httpx::Request&) { c.raise(); });
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].value, c.want);
  }
}

// Kept out of line so that the failing call has a frame of its own in the worker's stack.
[[gnu::noinline]] void FailDeepInWorker() { throw errs::Panic("worker failed"); }

TEST_F(RecoverTest, RelayedFailureKeepsTheWorkersStack) {
  // The worker task catches its failure and hands it to the request's task.
  std::optional<HandlerPanic> relayed;
  // The temporary thread is joined in the same statement, so relayed is fully written before it is
  // read below and needs no lock.
  std::jthread([&] {
    try {
      FailDeepInWorker();
    } catch (...) {
      relayed = HandlerPanic::FromCurrentException();
    }
  }).join();
  ASSERT_TRUE(relayed.has_value());
  const std::string worker_stack = relayed->stack().Text();
  ASSERT_FALSE(worker_stack.empty());

  ObserveInContext();
  Serve([&](httpx::ResponseWriter&, httpx::Request&) { throw *relayed; });
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].value, "worker failed");
  // A stack taken where the request's thread caught the failure would show other frames. Equal
  // text means that the worker's stack travelled with the relayed failure, into the report and
  // into the log.
  EXPECT_EQ(reports_[0].stack, worker_stack);
  EXPECT_EQ(FindAttr(logs_->Records().at(0), "stack")->value.String(), worker_stack);
}

// AbortHandler is a wish to end the connection, not a failure: it leaves the middleware as
// AbortHandler, with no log, no report and no answer. The same holds when a worker's signal went
// through HandlerPanic::FromCurrentException.
TEST_F(RecoverTest, AbortSignalPassesUntouched) {
  struct Case {
    const char* name;
    std::function<void()> raise;
  };
  const Case cases[] = {
      {"direct", [] { throw httpx::AbortHandler{}; }},
      {"relayed from a worker",
       [] {
         try {
           throw httpx::AbortHandler{};
         } catch (...) {
           throw HandlerPanic::FromCurrentException();
         }
       }},
  };
  ObserveInContext();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Serve([&](httpx::ResponseWriter&, httpx::Request&) { c.raise(); }));
    // Logs and reports are not cleared between the cases, as both must stay empty throughout.
    EXPECT_TRUE(logs_->Records().empty());
    EXPECT_TRUE(reports_.empty());
    EXPECT_EQ(answers_, 0);
  }
}

// An observer given to the middleware takes precedence over the one in the request's context,
// which gets no report. When it throws, that exception goes no further and the client still gets
// its answer.
TEST_F(RecoverTest, OwnObserverWinsAndABrokenOneChangesNothing) {
  ObserveInContext();
  bool own_called = false;
  const bool aborted =
      Serve([](httpx::ResponseWriter&, httpx::Request&) { throw errs::Panic("x"); },
            [&](const PanicDiagnostic&) {
              // Set before the throw, or the test could not tell a broken observer from one that
              // was not called.
              own_called = true;
              throw std::runtime_error("observer broke");
            });
  EXPECT_FALSE(aborted);
  EXPECT_TRUE(own_called);
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(answers_, 1);
  // Exactly one status reached the writer, so the observer's failure caused no second answer.
  EXPECT_EQ(writer_.statuses, std::vector<int>{500});
}

// Without a failure the middleware adds nothing: the handler's 204 is the only status, and no
// record, report or answer follows.
TEST_F(RecoverTest, NormalReturnIsLeftAlone) {
  ObserveInContext();
  EXPECT_FALSE(Serve([](httpx::ResponseWriter& w, httpx::Request&) { w.WriteHeader(204); }));
  EXPECT_EQ(writer_.statuses, std::vector<int>{204});
  EXPECT_TRUE(logs_->Records().empty());
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(answers_, 0);
}

}  // namespace
}  // namespace kalvento::agentkit::httpserver
