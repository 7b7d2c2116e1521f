/*
 * Pins the stored bytes of the envelope and the faults for input that must be refused. The encoder
 * is tested against literal text, then together with the decoder in a round trip, and the decoder
 * is also fed handwritten envelopes that the encoder would not write. Most tests walk a table,
 * with SCOPED_TRACE naming the row that failed. Since the expected strings are exact, a change to
 * member order, escaping, time format or message wording shows up here.
 */
#include "internal/repository/foreigncache/envelope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "internal/platform/clock/clock.h"
#include "internal/platform/jsonx/error.h"
#include "internal/platform/sourceid/sourceid.h"
#include "internal/repository/foreigncache/errors.h"
#include "internal/repository/foreigncache/foreigncache_test_support.h"

namespace kalvento::repository::foreigncache {
namespace {

using ::testing::StartsWith;

using testing::At;

// Computed on first use and then kept, so the envelopes and the expected strings built from it
// hold the same digest.
const std::string& DigestText() {
  static const std::string text = sourceid::Sum("shop", "acct-1").String();
  return text;
}

// Compares whole strings, because envelopes already in storage depend on the member names and the
// time format, not just on equal JSON values.
TEST(EncodeEnvelopeTest, ExactBytes) {
  struct Case {
    const char* name;
    Key key;
    std::string digest;
    Snapshot snapshot;
    std::string want;
  };
  // The rows cover both scopes and three time forms. In the last, 12:00:00.000000250+02:00 becomes
  // 10:00:00.00000025Z: two hours come off for UTC and the fraction loses its trailing zero but no
  // precision.
  const Case cases[] = {
      {"unscoped, payload compacted with HTML escapes", Key::kOrders, "",
       Snapshot{At("2024-05-01T10:00:00.5Z"), " { \"a\" : \"<b> &\", \"n\": [1, 2] }\n"},
       R"({"schemaVersion":1,"kind":"orders","fetchedAt":"2024-05-01T10:00:00.5Z",)"
       R"("payload":{"a":"\u003cb\u003e \u0026","n":[1,2]}})"},
      {"source-scoped, whole seconds", Key::kFillingLots, DigestText(),
       Snapshot{At("2024-05-01T10:00:00Z"), "null"},
       R"({"schemaVersion":1,"kind":"filling-lots","sourceDigest":")" + DigestText() +
           R"(","fetchedAt":"2024-05-01T10:00:00Z","payload":null})"},
      {"local offset written as UTC, nanoseconds kept", Key::kMailTemplates, "",
       Snapshot{At("2024-05-01T12:00:00.000000250+02:00"), "\"x\""},
       R"({"schemaVersion":1,"kind":"mail-templates","fetchedAt":"2024-05-01T10:00:00.00000025Z",)"
       R"("payload":"x"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = EncodeEnvelope(c.key, c.digest, c.snapshot);
    // ASSERT leaves the test at once, so *body below is not read when encoding failed.
    ASSERT_TRUE(body.has_value()) << body.error().Message();
    EXPECT_EQ(*body, c.want);
  }
}

TEST(EncodeEnvelopeTest, RoundTrip) {
  // The payload has no spare white space and no <, > or &. The encoder would rewrite those, and
  // the decoded snapshot would then differ from this one.
  const Snapshot in{At("2023-12-31T23:59:59.123456789Z"),
                    R"({"orders":[{"id":"A-1","total":12.5}]})"};
  for (const std::string& digest : {std::string(), DigestText()}) {
    SCOPED_TRACE(digest);
    auto body = EncodeEnvelope(Key::kAnalyticsHistory, digest, in);
    ASSERT_TRUE(body.has_value());
    auto out = DecodeEnvelope(*body, Key::kAnalyticsHistory, digest);
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    EXPECT_EQ(*out, in);
    // Encoding the decoded snapshot must give the same bytes, so a load followed by a store leaves
    // the envelope unchanged.
    auto again = EncodeEnvelope(Key::kAnalyticsHistory, digest, *out);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *body);
  }
}

TEST(EncodeEnvelopeTest, RefusesInvalidSnapshots) {
  struct Case {
    const char* name;
    Snapshot snapshot;
    const char* reason;
  };
  const clock::Instant t = At("2024-05-01T10:00:00Z");
  // "1 2" is the row that needs the end check in IsJSON: its first value reads well and only the
  // leftover 2 makes it fail. The empty and blank rows fail earlier, with no value to read.
  const Case cases[] = {
      {"zero time", Snapshot{clock::kZeroInstant, "{}"}, "zero fetched time"},
      {"empty payload", Snapshot{t, ""}, "payload is not JSON"},
      {"blank payload", Snapshot{t, "  "}, "payload is not JSON"},
      {"broken payload", Snapshot{t, "{\"a\":"}, "payload is not JSON"},
      {"two values", Snapshot{t, "1 2"}, "payload is not JSON"},
      {"bare word", Snapshot{t, "orders"}, "payload is not JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = EncodeEnvelope(Key::kOrders, "", c.snapshot);
    ASSERT_FALSE(body.has_value());
    EXPECT_TRUE(errs::Is(body.error(), kErrInvalidSnapshot));
    // The wrapped fault's own text comes first, then the reason, so this checks both the identity
    // seen by errs::Is and the full wording.
    EXPECT_EQ(body.error().Message(), std::string("foreign cache: invalid snapshot: ") + c.reason);
  }
}

// The decoder is looser than the encoder about spacing between members, but not about the time,
// which must still be in canonical form.
TEST(DecodeEnvelopeTest, AcceptsAnySpacingAndKeepsPayloadText) {
  const std::string body =
      " {\n  \"schemaVersion\" : 1,\n  \"kind\" : \"orders\",\n"
      "  \"fetchedAt\" : \"2024-05-01T10:00:00.5Z\",\n"
      "  \"payload\" : [1, {\"a\" : null}]\n}\n";
  auto out = DecodeEnvelope(body, Key::kOrders, "");
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  EXPECT_EQ(out->fetched_at, At("2024-05-01T10:00:00.5Z"));
  // The space before the colon is still there: decoding returns the payload as it stood in the
  // body and doesn't compact it.
  EXPECT_EQ(out->payload, R"([1, {"a" : null}])");
}

TEST(DecodeEnvelopeTest, RefusesInvalidForms) {
  // An envelope of key orders; digest selects the expected scope.
  auto envelope = [](std::string members) { return "{" + members + "}"; };
  // Ends in a comma and tail starts with a member, so a row can put an extra member such as
  // "sourceDigest" between the two and still have well-formed JSON.
  const std::string kind = R"("schemaVersion":1,"kind":"orders",)";
  const std::string tail = R"("fetchedAt":"2024-05-01T10:00:00Z","payload":{})";
  const std::string valid = envelope(kind + tail);
  const std::string other_digest = sourceid::Sum("shop", "acct-2").String();
  struct Case {
    const char* name;
    std::string body;
    std::string digest;
    // The exact text, or empty for a reader fault (checked by type).
    std::string want;
    // Used where the message ends in the time parser's own words, so only the start is fixed. The
    // default lets the other rows leave it out.
    std::string want_prefix = {};
  };
  // Rows with want and want_prefix both empty expect a reader fault. An absent time reaches the
  // parser as an empty string and fails there, whereas "0001-01-01T00:00:00Z" parses and is
  // refused as the zero instant.
  const Case cases[] = {
      {"not JSON", "{\"schemaVersion\":", "", ""},
      {"not an object", "[]", "", ""},
      {"unknown member", envelope(kind + R"("extra":1,)" + tail), "", ""},
      {"wrong type", envelope(R"("schemaVersion":"1","kind":"orders",)" + tail), "", ""},
      {"second value", valid + " {}", "", "trailing JSON value"},
      {"second scalar", valid + "1", "", "trailing JSON value"},
      {"garbage after", valid + " x", "", ""},
      {"schema version 2", envelope(R"("schemaVersion":2,"kind":"orders",)" + tail), "",
       "schema version 2"},
      {"schema version absent", envelope(R"("kind":"orders",)" + tail), "", "schema version 0"},
      {"other kind", envelope(R"("schemaVersion":1,"kind":"order-details",)" + tail), "",
       R"(kind "order-details" does not match "orders")"},
      {"digest on unscoped", envelope(kind + R"("sourceDigest":")" + DigestText() + "\"," + tail),
       "", "source digest does not match document scope"},
      {"digest missing on scoped", valid, DigestText(),
       "source digest does not match document scope"},
      {"other digest", envelope(kind + R"("sourceDigest":")" + other_digest + "\"," + tail),
       DigestText(), "source digest does not match document scope"},
      {"time not RFC 3339", envelope(kind + R"("fetchedAt":"yesterday","payload":{})"), "", "",
       "fetched time: "},
      {"time absent", envelope(kind + R"("payload":{})"), "", "", "fetched time: "},
      {"trailing zeros",
       envelope(kind + R"("fetchedAt":"2024-05-01T10:00:00.500000000Z","payload":{})"), "",
       "fetched time is not canonical UTC"},
      {"bare zero fraction",
       envelope(kind + R"("fetchedAt":"2024-05-01T10:00:00.0Z","payload":{})"), "",
       "fetched time is not canonical UTC"},
      {"zero offset", envelope(kind + R"("fetchedAt":"2024-05-01T10:00:00+00:00","payload":{})"),
       "", "fetched time is not canonical UTC"},
      {"other offset", envelope(kind + R"("fetchedAt":"2024-05-01T12:00:00+02:00","payload":{})"),
       "", "fetched time is not canonical UTC"},
      {"zero time", envelope(kind + R"("fetchedAt":"0001-01-01T00:00:00Z","payload":{})"), "",
       "fetched time is not canonical UTC"},
      {"payload absent", envelope(kind + R"("fetchedAt":"2024-05-01T10:00:00Z")"), "",
       "payload is not JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = DecodeEnvelope(c.body, Key::kOrders, c.digest);
    ASSERT_FALSE(out.has_value());
    const std::string text = out.error().Message();
    if (!c.want.empty()) {
      EXPECT_EQ(text, c.want);
    } else if (!c.want_prefix.empty()) {
      EXPECT_THAT(text, StartsWith(c.want_prefix));
    } else {
      // The reader's wording is not pinned; it is enough that the error can be seen as a jsonx
      // decode error.
      EXPECT_NE(jsonx::AsDecodeError(out.error()), nullptr) << text;
    }
    // Decoding must not report kErrInvalidSnapshot, which stands for a snapshot the encoder
    // refused; callers can so tell a damaged envelope from bad input.
    EXPECT_FALSE(errs::Is(out.error(), kErrInvalidSnapshot));
  }
}

// A stored null is a valid payload and comes back as the four characters "null", unlike a missing
// "payload" member, which is refused.
TEST(DecodeEnvelopeTest, NullPayloadIsData) {
  auto out = DecodeEnvelope(
      R"({"schemaVersion":1,"kind":"orders","fetchedAt":"2024-05-01T10:00:00Z","payload":null})",
      Key::kOrders, "");
  ASSERT_TRUE(out.has_value()) << out.error().Message();
  EXPECT_EQ(out->payload, "null");
}

}  // namespace
}  // namespace kalvento::repository::foreigncache
