/*
 * Tests how the answer gets its X-Request-Id and how the header setters treat fields that are
 * already there. AdoptRequestID and SetRequestID are run on the same requests to show that they
 * choose alike, EnsureRequestID is called twice to show that it keeps what it minted, and the
 * header tests compare the resulting field list.
 */
#include "agentkit/httpresponse/request_id.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "agentkit/httpresponse/headers.h"
#include "internal/platform/httpx/recorder.h"

namespace kalvento::agentkit::httpresponse {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::Pair;

// Two lower-case hex digits for each of the 16 random bytes.
constexpr const char* kMinted = "[0-9a-f]{32}";

TEST(RequestIDTest, AdoptKeepsAcceptableIDsAndMintsOtherwise) {
  // Exactly at the length limit; one more character makes 65 and the id is dropped.
  const std::string longest(64, 'a');
  struct Case {
    const char* name;
    std::optional<std::string> incoming;
    bool kept;
  };
  const Case cases[] = {
      {"64 accepted characters", longest, true},
      {"every accepted character class", "aZ09._-", true},
      {"65 characters", longest + "b", false},
      {"blank inside", "abc def", false},
      {"slash", "abc/def", false},
      {"non-ASCII", "abc\xC3\xA4", false},
      {"empty", "", false},
      {"absent", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httpx::Request r;
    // An absent header and an empty one are separate cases, though both end as an empty view that
    // is not accepted.
    if (c.incoming) r.header.Set("X-Request-Id", *c.incoming);
    httpx::ResponseRecorder w;
    // An older value on the answer must be replaced. Comparing the full list of values below would
    // show a second one added beside it.
    w.header().Set("X-Request-Id", "stale");
    const std::string id = AdoptRequestID(w, r);
    if (c.kept) {
      EXPECT_EQ(id, *c.incoming);
    } else {
      EXPECT_THAT(id, MatchesRegex(kMinted));
    }
    EXPECT_EQ(w.header().Values("X-Request-Id"), std::vector<std::string>{id});

    // Setting it alone chooses the same way.
    httpx::ResponseRecorder set;
    set.header().Set("X-Request-Id", "stale");
    SetRequestID(set, r);
    const std::vector<std::string> values = set.header().Values("X-Request-Id");
    ASSERT_EQ(values.size(), 1u);
    if (c.kept) {
      EXPECT_EQ(values[0], *c.incoming);
    } else {
      EXPECT_THAT(values[0], MatchesRegex(kMinted));
    }
  }
}

TEST(RequestIDTest, MintedIDsDifferAcrossManyRequests) {
  // Enough ids to draw fresh random bytes several times over.
  httpx::Request r;
  std::set<std::string> seen;
  // One fill of 1024 bytes serves 64 ids, so 1000 ids need about 16 fills. A refill that repeated
  // bytes, or an offset that did not advance, would make the set smaller than 1000.
  for (int i = 0; i < 1000; ++i) {
    httpx::ResponseRecorder w;
    seen.insert(AdoptRequestID(w, r));
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(RequestIDTest, EnsureKeepsTheAnswersIDAndMintsOnlyOnce) {
  httpx::ResponseRecorder given;
  given.header().Set("X-Request-Id", "req-7");
  EXPECT_EQ(EnsureRequestID(given), "req-7");

  httpx::ResponseRecorder fresh;
  const std::string first = EnsureRequestID(fresh);
  EXPECT_THAT(first, MatchesRegex(kMinted));
  // The second call finds the id set by the first and must not mint another, or log lines of one
  // request would carry different ids.
  EXPECT_EQ(EnsureRequestID(fresh), first);
  EXPECT_EQ(fresh.header().Get("X-Request-Id"), first);
}

// ElementsAre also checks the order. Cache-Control and X-Request-Id come first because they were
// set first, and a replaced field keeps its place. The four base fields are set by both calls but
// appear once.
TEST(HeadersTest, APIHeadersReplaceEarlierValuesAndEnsureTheID) {
  httpx::ResponseRecorder w;
  w.header().Set("Cache-Control", "max-age=60");
  w.header().Set("X-Request-Id", "req-1");
  BaseHeaders(w);
  APIHeaders(w);
  EXPECT_THAT(
      w.header().fields(),
      ElementsAre(
          Pair("Cache-Control", "no-store"), Pair("X-Request-Id", "req-1"),
          Pair("X-Content-Type-Options", "nosniff"), Pair("Referrer-Policy", "no-referrer"),
          Pair("Cross-Origin-Resource-Policy", "same-origin"),
          Pair("Permissions-Policy", "camera=(), microphone=(), geolocation=()"),
          Pair("X-Frame-Options", "DENY"),
          Pair("Content-Security-Policy",
               "default-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'")));
}

// The id is added by APIHeaders alone; the four fields are the base ones.
TEST(HeadersTest, BaseHeadersAloneSetNoRequestID) {
  httpx::ResponseRecorder w;
  BaseHeaders(w);
  EXPECT_EQ(w.header().fields().size(), 4u);
  EXPECT_FALSE(w.header().Has("X-Request-Id"));
}

}  // namespace
}  // namespace kalvento::agentkit::httpresponse
