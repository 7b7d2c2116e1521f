/*
 * Checks how Instant is written to and read from JSON, first alone and then as a member of an
 * object. Writing gives UTC with no trailing zeros in the fraction, while reading also keeps the
 * offset of the text. Stamp carries one Instant through jsonx::Encode and DecodeJSON, so both
 * directions are tested with the codec that answers and requests use.
 */
#include "internal/httpapi/response/instant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/httpapi/response/json.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/platform/logx/logx.h"

namespace kalvento::httpapi::response {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

struct Stamp {
  Instant at;
  // The static table is built on the first call, and the returned reference stays valid
  // afterwards.
  static const jsonx::Fields<Stamp>& JsonFields() {
    static const jsonx::Fields<Stamp> fields{jsonx::Field<&Stamp::at>("at")};
    return fields;
  }
};

TEST(InstantTest, MarshalsInUTCWithTrimmedFraction) {
  Instant noon_berlin;
  ASSERT_TRUE(noon_berlin.UnmarshalJSON("\"2024-05-01T12:00:00+02:00\"").has_value());
  EXPECT_EQ(noon_berlin.MarshalJSON(), "\"2024-05-01T10:00:00Z\"");
  EXPECT_EQ(noon_berlin.Offset(), 2h);

  struct Case {
    const char* name;
    Instant instant;
    const char* want;
  };
  // A default clock::Instant is the Unix epoch, whereas a default Instant is written as the year
  // 1.
  const clock::Instant base = clock::Instant{} + 1714564800s;
  const Case cases[] = {
      {"zero", Instant(), "\"0001-01-01T00:00:00Z\""},
      {"whole seconds", Instant(base), "\"2024-05-01T12:00:00Z\""},
      {"milliseconds", Instant(base + 123ms), "\"2024-05-01T12:00:00.123Z\""},
      {"nanoseconds", Instant(base + 1ns), "\"2024-05-01T12:00:00.000000001Z\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.instant.MarshalJSON(), c.want);
    EXPECT_EQ(jsonx::Encode(Stamp{c.instant}).value(), std::string("{\"at\":") + c.want + "}");
  }
}

TEST(InstantTest, Unmarshal) {
  // Starts away from zero so that the reset by null can be seen.
  Instant t(clock::Instant{} + 5s);
  ASSERT_TRUE(t.UnmarshalJSON("null").has_value());
  EXPECT_EQ(t, Instant());

  ASSERT_TRUE(t.UnmarshalJSON("\"2024-05-01T23:30:00.5-01:30\"").has_value());
  // 23:30:00.5 at -01:30 is 01:00:00.5 UTC on the next day, 13 hours after the noon used as base
  // above.
  EXPECT_EQ(t.Time(), clock::Instant{} + 1714611600s + 500ms);
  EXPECT_EQ(t.Offset(), -90min);

  // A number, a word, a date without a time, empty input and a text without its closing quote.
  for (const char* bad : {"12", "\"yesterday\"", "\"2024-05-01\"", "", "\"2024-05-01T12:00:00Z"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(t.UnmarshalJSON(bad).has_value());
  }
}

TEST(InstantTest, DecodesAsAMemberOfARequestBody) {
  // Refusals are logged; keep them out of the test output.
  const logx::ScopedDefaultCapture quiet;
  struct Case {
    const char* name;
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {"text with offset", R"({"at":"2024-05-01T12:00:00+02:00"})", true},
      {"null", R"({"at":null})", true},
      {"number", R"({"at":5})", false},
      {"bad text", R"({"at":"soon"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httpx::Request r;
    r.method = "POST";
    r.header.Set("Content-Type", "application/json");
    r.content_length = static_cast<std::int64_t>(c.body.size());
    r.body = httpx::StringBody(c.body);
    httpx::ResponseRecorder w;
    Stamp stamp{Instant(clock::Instant{} + 1s)};
    EXPECT_EQ(DecodeJSON(w, r, stamp), c.ok);
    if (c.ok) continue;
    // DecodeJSON has already answered the fault, so the recorder holds the complete refusal.
    EXPECT_EQ(w.code(), 400);
    EXPECT_THAT(w.body(), HasSubstr("\"code\":\"request.malformed_json\""));
  }
}

}  // namespace
}  // namespace kalvento::httpapi::response
