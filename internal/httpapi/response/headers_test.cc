/*
 * Checks the headers set by the response helpers, with a ResponseRecorder standing in for the
 * connection. The Retry-After tests cover the rounding and the guard wrapped around a handler. The
 * release integrity test reads the log as well, because a refused status shows only there. The
 * document tests also check that setting headers does not start the answer. Table tests put the
 * case's name into the trace, so a failure names its row.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/httpapi/response/document.h"
#include "internal/httpapi/response/release_integrity.h"
#include "internal/httpapi/response/retry_after.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/platform/logx/logx.h"

namespace kalvento::httpapi::response {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Pair;

// Rounding up works on nanoseconds: 1 s + 1 ns already gives 2, and 61.5 s gives 62. Zero and
// negative durations give 1, so a client is never told to come back at once.
TEST(RetryAfterTest, WholeSecondsRoundedUpAndAtLeastOne) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds d;
    const char* want;
  };
  const Case cases[] = {
      {"zero", 0s, "1"},
      {"negative", -5s, "1"},
      {"half", 500ms, "1"},
      {"one", 1s, "1"},
      {"just over", 1001ms, "2"},
      {"minute", 60s, "60"},
      {"and a half", 61500ms, "62"},
      {"one ns over", 1s + 1ns, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httpx::ResponseRecorder w;
    RetryAfter(w, c.d);
    EXPECT_EQ(w.header().Get("Retry-After"), c.want);
  }
}

TEST(RetryAfterTest, GuardAddsTheFallbackOnlyToBare429) {
  struct Case {
    const char* name;
    int status;
    // Null when the handler sets no Retry-After itself.
    const char* own;
    const char* want;
  };
  const Case cases[] = {
      {"bare 429", 429, nullptr, "60"},
      {"429 with its own value", 429, "5", "5"},
      {"503 left alone", 503, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // GuardRetryAfter(60s) yields a wrapper, which then takes the handler. The handler may hold c
    // by reference because it runs within the same pass of the loop.
    httpx::Handler h = GuardRetryAfter(60s)([&c](httpx::ResponseWriter& w, httpx::Request&) {
      if (c.own != nullptr) w.header().Set("Retry-After", c.own);
      w.WriteHeader(c.status);
    });
    httpx::ResponseRecorder w;
    httpx::Request r;
    h(w, r);
    EXPECT_EQ(w.code(), c.status);
    EXPECT_EQ(w.result_header().Get("Retry-After"), c.want);
  }
}

// The handler gets its writer through the guard, yet the flusher it finds must be the recorder
// itself; otherwise a streaming handler could not flush once it is guarded.
TEST(RetryAfterTest, GuardKeepsCapabilitiesReachable) {
  httpx::ResponseRecorder inner;
  httpx::Handler h = GuardRetryAfter(60s)([&inner](httpx::ResponseWriter& w, httpx::Request&) {
    EXPECT_EQ(w.Capabilities().flusher, &inner);
    EXPECT_TRUE(httpx::Flush(w).has_value());
    ASSERT_TRUE(w.Write("ok").has_value());
  });
  httpx::Request r;
  h(inner, r);
  EXPECT_TRUE(inner.flushed());
  EXPECT_EQ(inner.body(), "ok");
}

// Captures the default log while a test runs, so that the test can compare whole log lines.
class ReleaseIntegrityTest : public ::testing::Test {
 protected:
  logx::ScopedDefaultCapture capture_;
};

TEST_F(ReleaseIntegrityTest, SetsTokensAndLogsAnythingElse) {
  const std::string longest(32, 'v');
  struct Case {
    const char* name;
    std::string status;
    std::string header;  // "" when none is set
    std::string logged;  // the logged status, "" when nothing is logged
  };
  // A status of 32 bytes is the longest accepted. At 33 bytes no header is set and the log shows
  // only the first 32. An empty or blank status is left out without a log line. The non-ASCII
  // literal is split after \xBC because a hex escape takes in every hex digit that follows, and
  // the "f" of "ft" is one.
  const Case cases[] = {
      {"trimmed", " verified ", "verified", ""},
      {"all token characters", "a-Z_0.9", "a-Z_0.9", ""},
      {"32 bytes", longest, longest, ""},
      {"empty", "", "", ""},
      {"blanks", " \t\n", "", ""},
      {"33 bytes", longest + "w", "", longest},
      {"blank inside", "not verified", "", "\"not verified\""},
      {"non-ASCII",
       "gepr\xC3\xBC"
       "ft",
       "",
       "gepr\xC3\xBC"
       "ft"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture outlives the row, so lines of the row before have to go first.
    capture_.Clear();
    httpx::ResponseRecorder w;
    ReleaseIntegrity(w, c.status);
    EXPECT_EQ(w.header().Get("X-Kalvento-Release-Integrity"), c.header);
    // Get returns "" for a missing header too; Has tells a missing header from an empty one.
    EXPECT_EQ(w.header().Has("X-Kalvento-Release-Integrity"), !c.header.empty());
    if (c.logged.empty()) {
      EXPECT_THAT(capture_.Lines(), IsEmpty());
    } else {
      EXPECT_THAT(capture_.Lines(),
                  ElementsAre("level=ERROR msg=\"response: release integrity status is not a "
                              "token\" status=" +
                              c.logged));
    }
  }
}

TEST(DocumentTest, PDFHeaders) {
  httpx::ResponseRecorder w;
  // An ID that is already set must survive: the full list below still shows req-5, in first place.
  w.header().Set("X-Request-Id", "req-5");
  PDF(w, "Füllprotokoll 12.pdf");
  // ElementsAre compares the complete list in order, so an added, lost or moved header fails here.
  // In the file name, the two bytes of "ü" become a single "_".
  EXPECT_THAT(
      w.header().fields(),
      ElementsAre(Pair("X-Request-Id", "req-5"), Pair("X-Content-Type-Options", "nosniff"),
                  Pair("Referrer-Policy", "no-referrer"),
                  Pair("Cross-Origin-Resource-Policy", "same-origin"),
                  Pair("Permissions-Policy", "camera=(), microphone=(), geolocation=()"),
                  Pair("X-Frame-Options", "SAMEORIGIN"),
                  Pair("Content-Security-Policy",
                       "default-src 'none'; base-uri 'none'; form-action 'none'; "
                       "frame-ancestors 'self'"),
                  Pair("Cache-Control", "no-store, private"),
                  Pair("Content-Type", "application/pdf"),
                  Pair("Content-Disposition", "inline; filename=\"F_llprotokoll_12.pdf\"")));
  EXPECT_FALSE(w.wrote_header());
}

TEST(DocumentTest, ImageHeaders) {
  httpx::ResponseRecorder w;
  Image(w, "image/png");
  const httpx::Header& h = w.header();
  EXPECT_EQ(h.Get("Content-Type"), "image/png");
  EXPECT_EQ(h.Get("Cache-Control"), "no-store");
  EXPECT_EQ(h.Get("X-Frame-Options"), "SAMEORIGIN");
  EXPECT_EQ(h.Get("Content-Security-Policy"),
            "default-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'self'");
  EXPECT_EQ(h.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(h.Has("Content-Disposition"));
  // No ID was set beforehand, so one was made: 32 lowercase hex digits.
  EXPECT_THAT(h.Get("X-Request-Id"), MatchesRegex("[0-9a-f]{32}"));
  EXPECT_FALSE(w.wrote_header());
}

TEST(DocumentTest, SafeAttachmentName) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  // In "Größe" the letters "ö" and "ß" are four bytes, which shrink to one "_". "...pdf" loses its
  // ending, and the two dots left are trimmed away, so the fallback name is used.
  const Case cases[] = {
      {"multi-byte letters", "Protokoll Größe.pdf", "Protokoll_Gr_e"},
      {"only dots before the ending", "...pdf", "dokument"},
      {"endings removed in order", "a.PDF.pdf", "a"},
      {"mixed-case ending", "Etikett.Pdf", "Etikett"},
      {"ending removed once", "b.pdf.pdf", "b.pdf"},
      {"other case not removed", "c.pDF", "c.pDF"},
      {"separators trimmed", "-_.name._-", "name"},
      {"quotes and slashes", "a\"b/c\\d", "a_b_c_d"},
      {"empty", "", "dokument"},
      {"only the ending", ".pdf", "dokument"},
      {"300 letters", std::string(300, 'x'), std::string(120, 'x')},
      {"cut lands on a separator", std::string(119, 'y') + "-tail", std::string(119, 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SafeAttachmentName(c.input), c.want);
  }
}

}  // namespace
}  // namespace kalvento::httpapi::response
