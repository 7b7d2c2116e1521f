/*
 * Tests which errors count as a pure cancellation, where that note is delivered, and which log
 * line LogProblem and LogInternal write for each kind of error. The fixture captures the default
 * logger, and fake writers stand for an answer with a cancellation noter, without one, or behind
 * wrappers. Most log tests preset X-Request-Id, so that whole lines can be compared as text.
 */
#include "agentkit/httpresponse/problem_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agentkit/httpresponse/cancellation.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/platform/logx/logx.h"

namespace kalvento::agentkit::httpresponse {
namespace {

using ::testing::ElementsAre;

// Sends the default logger's records to a capture for the test's lifetime.
class LogCapture : public ::testing::Test {
 protected:
  std::vector<std::string> Lines() const { return capture_.Lines(); }

  // Being a fixture member, it is in place before a test body runs and goes away with the fixture.
  logx::ScopedDefaultCapture capture_;
};

// A recorder that, like the API core's request log, notes cancellations.
class NotingRecorder : public httpx::ResponseRecorder, public httpx::CancellationNoter {
 public:
  void NoteRequestCancellation() override { ++canceled; }
  httpx::WriterCapabilities Capabilities() override {
    // Starts from the recorder's own capabilities and adds the noter, so whatever else the
    // recorder offers stays available.
    httpx::WriterCapabilities caps = ResponseRecorder::Capabilities();
    caps.cancellations = this;
    return caps;
  }
  int canceled = 0;
};

// A wrapper that offers nothing itself but leads to the writer it wraps.
class PlainWrapper : public httpx::ResponseWriter {
 public:
  explicit PlainWrapper(httpx::ResponseWriter& inner) : inner_(inner) {}
  httpx::Header& header() override { return inner_.header(); }
  void WriteHeader(int status) override { inner_.WriteHeader(status); }
  errs::Result<std::size_t> Write(std::string_view d) override { return inner_.Write(d); }
  // Hands on the inner writer's answer unchanged; through two wrappers the noter found is still
  // the innermost one.
  httpx::WriterCapabilities Capabilities() override { return inner_.Capabilities(); }

 private:
  // Not owned: the wrapped writer must outlive the wrapper.
  httpx::ResponseWriter& inner_;
};

// Wraps err the given number of times, one %w link each, so the original ends up at depth levels.
// Nest(e, 2) reads "level 1: level 0: " followed by e's text, and with 0 levels err comes back as
// it is.
errs::Error Nest(errs::Error err, int levels) {
  for (int i = 0; i < levels; ++i) err = errs::Errorf("level %d: %w", i, err);
  return err;
}

// A chain counts only when it ends in ctx::kCanceled on every branch: one foreign error in a join
// spoils it, and so does a list holding nothing but absent errors. The match is by identity, since
// a new error with the same text is refused. The last two cases fix the depth limit: a leaf 63
// links down is still found, one 64 links down is not.
TEST(OnlyCancellationTest, RecognisesChainsOfCancellationOnly) {
  const errs::Error other = errs::New("disk full");
  struct Case {
    const char* name;
    errs::Error err;
    bool want;
  };
  const Case cases[] = {
      {"absent", errs::Error(), false},
      {"cancellation itself", ctx::kCanceled, true},
      {"wrapped twice", Nest(ctx::kCanceled, 2), true},
      {"joined with another cancellation",
       errs::Join({ctx::kCanceled, errs::Errorf("read: %w", ctx::kCanceled)}), true},
      {"several %w, all cancellations", errs::Errorf("%w / %w", ctx::kCanceled, ctx::kCanceled),
       true},
      {"joined with another error", errs::Join({ctx::kCanceled, other}), false},
      {"wrapper of an absent error", errs::Errorf("x: %w", errs::Error()), false},
      {"list of absent errors only", errs::Errorf("%w %w", errs::Error(), errs::Error()), false},
      {"deadline", ctx::kDeadlineExceeded, false},
      {"wrapped deadline", Nest(ctx::kDeadlineExceeded, 1), false},
      {"a text that only reads the same", errs::New("context canceled"), false},
      {"leaf at depth 63", Nest(ctx::kCanceled, 63), true},
      {"leaf at depth 64", Nest(ctx::kCanceled, 64), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OnlyCancellation(c.err), c.want);
  }
}

TEST(OnlyCancellationTest, NoteGoesToTheWriterItselfOnly) {
  NotingRecorder noter;
  EXPECT_TRUE(NoteCancellation(noter, Nest(ctx::kCanceled, 1)));
  EXPECT_EQ(noter.canceled, 1);
  // A foreign error returns false and leaves the earlier count of 1 as it was.
  EXPECT_FALSE(NoteCancellation(noter, errs::New("boom")));
  EXPECT_EQ(noter.canceled, 1);

  // Wrappers that offer no noter themselves lead to the one inside them.
  NotingRecorder inner;
  PlainWrapper middle(inner);
  PlainWrapper outer(middle);
  EXPECT_TRUE(NoteCancellation(outer, ctx::kCanceled));
  EXPECT_EQ(inner.canceled, 1);

  // The result speaks of the error, not of delivery: it is true even when the writer has nobody to
  // take the note.
  httpx::ResponseRecorder without_noter;
  EXPECT_TRUE(NoteCancellation(without_noter, ctx::kCanceled));
}

using LogProblemTest = LogCapture;

TEST_F(LogProblemTest, LevelAndMessageFollowTheCase) {
  // Used twice in the 409 case, wrapped inside err and alone as the cause. The expected line shows
  // the bare text, without the "conflict: " prefix.
  const errs::Error cause = errs::New("order 7 is locked");
  const errs::Error whole = errs::Errorf("carrier: %w", errs::New("bad gateway"));
  struct Case {
    const char* name;
    int status;
    errs::Error err;
    errs::Error cause;
    std::string line;
  };
  const Case cases[] = {
      {"refused without cause", 404, errs::New("not found"), errs::Error(),
       "level=DEBUG msg=\"response: request refused\" requestId=req-1 code=c.x status=404"},
      {"refused with cause", 409, errs::Errorf("conflict: %w", cause), cause,
       "level=INFO msg=\"response: request refused\" requestId=req-1 code=c.x status=409 "
       "error=\"order 7 is locked\""},
      {"failed", 502, whole, errs::Error(),
       "level=ERROR msg=\"response: request failed\" requestId=req-1 code=c.x status=502 "
       "error=\"carrier: bad gateway\""},
      {"failed without error", 500, errs::Error(), errs::Error(),
       "level=ERROR msg=\"response: request failed\" requestId=req-1 code=c.x status=500 "
       "error=\"missing server error diagnostic\""},
      {"canceled", 500, Nest(ctx::kCanceled, 2), errs::Error(),
       "level=INFO msg=\"response: request canceled\" requestId=req-1 code=c.x status=500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture is shared by the cases; without clearing it, ElementsAre would also see the
    // lines of earlier ones.
    capture_.Clear();
    httpx::ResponseRecorder w;
    // EnsureRequestID keeps an id that is already set, which makes the expected line a constant.
    w.header().Set("X-Request-Id", "req-1");
    LogProblem(w, "c.x", c.status, c.err, c.cause);
    EXPECT_THAT(Lines(), ElementsAre(c.line));
  }
}

// With no id preset, the one in the log must be the one put on the answer: 16 random bytes written
// as 32 hex digits.
TEST_F(LogProblemTest, MintsTheRequestIDItLogs) {
  httpx::ResponseRecorder w;
  LogProblem(w, "c.x", 404, errs::New("x"), errs::Error());
  const std::string id = w.header().Get("X-Request-Id");
  ASSERT_EQ(id.size(), 32u);
  EXPECT_THAT(Lines(), ElementsAre("level=DEBUG msg=\"response: request refused\" requestId=" + id +
                                   " code=c.x status=404"));
}

// Both calls use status 503 and the same writer. The cancellation raises the count to 1; the
// deadline is not a cancellation and leaves it there.
TEST_F(LogProblemTest, CancellationIsNotedOnTheWriter) {
  NotingRecorder w;
  LogProblem(w, "c.x", 503, ctx::kCanceled, errs::Error());
  EXPECT_EQ(w.canceled, 1);
  LogProblem(w, "c.x", 503, ctx::kDeadlineExceeded, errs::Error());
  EXPECT_EQ(w.canceled, 1);
}

// LogInternal takes no status, so its lines end at the code or the error. The canceled case is a
// join of a single error, which still counts as a cancellation.
TEST_F(LogProblemTest, LogInternalNamesTheErrorOrItsAbsence) {
  struct Case {
    const char* name;
    errs::Error err;
    std::string line;
  };
  const Case cases[] = {
      {"foreign error", errs::New("pq: connection reset"),
       "level=ERROR msg=\"response: unhandled error\" requestId=req-2 code=internal.error "
       "error=\"pq: connection reset\""},
      {"no error", errs::Error(),
       "level=ERROR msg=\"response: unhandled error\" requestId=req-2 code=internal.error "
       "error=\"absent error passed to response.Error\""},
      {"canceled", errs::Join({ctx::kCanceled}),
       "level=INFO msg=\"response: request canceled\" requestId=req-2 code=internal.error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.Clear();
    NotingRecorder w;
    w.header().Set("X-Request-Id", "req-2");
    LogInternal(w, "internal.error", c.err);
    EXPECT_THAT(Lines(), ElementsAre(c.line));
  }
}

}  // namespace
}  // namespace kalvento::agentkit::httpresponse
