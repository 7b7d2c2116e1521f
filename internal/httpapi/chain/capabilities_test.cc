// The chain's writers pass on what the writer below them offers, name
// themselves for what they handle, and the budget's buffered writer hides
// what a buffered answer cannot use.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "agentkit/httpserver/started_response.h"
#include "gtest/gtest.h"
#include "internal/httpapi/chain/activity.h"
#include "internal/httpapi/chain/change_response.h"
#include "internal/httpapi/chain/deadline.h"
#include "internal/httpapi/chain/notes.h"
#include "internal/httpapi/chain/request_log.h"
#include "internal/httpapi/response/retry_after.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/httpx/httpxtest/capable_writer.h"

namespace kalvento::httpapi::chain {
namespace {

using namespace std::chrono_literals;
using Caps = httpx::WriterCapabilities;

// Each member of the two sets, by name, for a readable failure.
void ExpectSame(const Caps& got, const Caps& want) {
  EXPECT_EQ(got.flusher, want.flusher) << "flusher";
  EXPECT_EQ(got.hijacker, want.hijacker) << "hijacker";
  EXPECT_EQ(got.finisher, want.finisher) << "finisher";
  EXPECT_EQ(got.deadlines, want.deadlines) << "deadlines";
  EXPECT_EQ(got.error_codes, want.error_codes) << "error_codes";
  EXPECT_EQ(got.answered_in_place, want.answered_in_place) << "answered_in_place";
  EXPECT_EQ(got.cancellations, want.cancellations) << "cancellations";
  EXPECT_EQ(got.note_taker, want.note_taker) << "note_taker";
}

TEST(WriterCapabilitiesTest, WrappersPassOnWhatTheyDoNotHandle) {
  struct Case {
    const char* name;
    // Wraps the inner writer, checks the wrapper's capabilities against
    // the inner writer's.
    std::function<void(httpx::ResponseWriter& inner, const Caps& below)> check;
  };
  const Case cases[] = {
      {"change response",
       [](httpx::ResponseWriter& inner, const Caps& below) {
         ChangeResponse w(inner);
         ExpectSame(w.Capabilities(), below);
       }},
      {"retry-after guard",
       [](httpx::ResponseWriter& inner, const Caps& below) {
         response::RetryAfterGuard w(inner, 60s);
         ExpectSame(w.Capabilities(), below);
       }},
      {"request log: takes the notes",
       [](httpx::ResponseWriter& inner, const Caps& below) {
         StatusRecorder w(inner);
         Caps want = below;
         want.error_codes = &w;
         want.cancellations = &w;
         want.note_taker = &w;
         ExpectSame(w.Capabilities(), want);
       }},
      {"panic recovery: flushes and hands over itself",
       [](httpx::ResponseWriter& inner, const Caps& below) {
         agentkit::httpserver::StartedResponse w(inner);
         Caps want = below;
         want.flusher = &w;
         want.hijacker = &w;
         ExpectSame(w.Capabilities(), want);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httpx::httpxtest::CapableWriter inner;
    c.check(inner, inner.Capabilities());
    // Below a wrapper that passes everything on, the same holds.
    ChangeResponse between(inner);
    c.check(between, inner.Capabilities());
  }
}

// The handler's answer is buffered: nothing of the connection is the
// handler's to use, and its notes go through the budget's writer.
TEST(WriterCapabilitiesTest, TheBudgetOffersOnlyItsOwnNotes) {
  httpx::httpxtest::CapableWriter real;
  StatusRecorder log(real);
  Caps seen;
  httpx::ResponseWriter* handler_writer = nullptr;
  const httpx::Handler h =
      EnforceRequestBudget([](const httpx::Request&) -> std::chrono::nanoseconds { return 10s; })(
          [&](httpx::ResponseWriter& w, httpx::Request&) {
            seen = w.Capabilities();
            handler_writer = &w;
          });
  httpx::Request r;
  r.context = ctx::Background();
  h(log, r);
  ASSERT_NE(handler_writer, nullptr);
  ExpectSame(seen, Caps{.error_codes = seen.error_codes,
                        .answered_in_place = seen.answered_in_place,
                        .cancellations = seen.cancellations,
                        .note_taker = handler_writer});
  EXPECT_NE(seen.error_codes, nullptr);
  EXPECT_NE(seen.answered_in_place, nullptr);
  EXPECT_NE(seen.cancellations, nullptr);
  EXPECT_NE(static_cast<void*>(seen.error_codes), static_cast<void*>(&log));
}

// A route that wraps its writer still reaches the request log with what it
// notes, below the budget or straight above the log; a writer that names no
// note taker takes no notes.
TEST(WriterCapabilitiesTest, NotesReachTheRequestLogThroughARoutesWrapper) {
  for (const bool budgeted : {false, true}) {
    SCOPED_TRACE(budgeted ? "budgeted" : "straight");
    httpx::httpxtest::CapableWriter real;
    StatusRecorder log(real);
    const httpx::Handler route = [](httpx::ResponseWriter& w, httpx::Request&) {
      ChangeResponse wrapped(w);
      RequestActivity activity;
      activity.user_id = "u-7";
      activity.role = "staff";
      NoteRequestActivity(wrapped, activity);
      wrapped.WriteHeader(204);
    };
    const httpx::Handler h =
        budgeted ? EnforceRequestBudget(
                       [](const httpx::Request&) -> std::chrono::nanoseconds { return 10s; })(route)
                 : route;
    httpx::Request r;
    r.context = ctx::Background();
    h(log, r);
    EXPECT_EQ(log.activity().user_id, "u-7");
    EXPECT_EQ(log.activity().role, "staff");
    EXPECT_EQ(log.status(), 204);
  }

  httpx::ResponseRecorder plain;
  ChangeResponse wrapped(plain);
  EXPECT_EQ(ChainNoterOf(wrapped), nullptr);
  // A writer naming a note taker of another kind is not taken for one of the
  // chain's own.
  httpx::httpxtest::CapableWriter foreign;
  EXPECT_EQ(ChainNoterOf(foreign), nullptr);
}

}  // namespace
}  // namespace kalvento::httpapi::chain
