/*
 * Tests the candidate ids, the text checks and the JSON and redacted forms of the pairing records.
 * Stream stands in for the random source and At builds instants from Unix seconds, so results can
 * be compared with fixed texts. Most tests walk a table of cases and use SCOPED_TRACE to name the
 * one that fails. The record tests compare whole JSON strings, so they also fix the order of
 * members.
 */
#include "internal/kernel/networksetup/networksetup.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "internal/platform/format/format.h"

namespace kalvento::networksetup {
namespace {

using std::chrono::seconds;

// Serves the bytes of `stream` in order; a request beyond its end gets what
// is left (a short read).
Entropy Stream(std::string stream) {
  // Held by shared_ptr because std::function may be copied: all copies then draw from the same
  // remainder instead of each starting over.
  auto rest = std::make_shared<std::string>(std::move(stream));
  return [rest](std::size_t n) -> errs::Result<std::string> {
    // Asked for 16 bytes with 15 left, this returns the 15 as a success, so the size check in
    // NewCandidateID has to notice.
    std::string out = rest->substr(0, n);
    rest->erase(0, out.size());
    return out;
  };
}

// The bytes run from zero, which needs its leading zeros in hex, to 0xff, which has its top bit
// set.
constexpr char kSixteen[] = "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\xff";
constexpr std::string_view kHex = "000102030405060708090a0b0c0d0eff";
// The length is given because the first byte is zero: a string built from the bare pointer would
// be empty.
const std::string kSixteenBytes(kSixteen, 16);

// At(1772366400) is 2026-03-01T12:00:00Z, the base time of these tests; 1772367000 is ten minutes
// later.
clock::Instant At(std::int64_t unix) { return clock::Instant{seconds(unix)}; }

TEST(CandidateID, RoundTripsItsExpiry) {
  auto id = NewCandidateID(At(1772366400), Stream(kSixteenBytes));
  ASSERT_TRUE(id.has_value());
  // Fixes the exact text, so a change to the version, the separators or the hex case fails here
  // even if CandidateExpiry changed along with it.
  EXPECT_EQ(*id, "v2.1772366400." + std::string(kHex));
  auto expiry = CandidateExpiry(*id);
  ASSERT_TRUE(expiry.has_value());
  EXPECT_EQ(expiry->time_since_epoch(), seconds(1772366400));
  // The last second of the year 9999 still reads.
  auto last = CandidateExpiry("v2.253402300799." + std::string(kHex));
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->time_since_epoch().count(), 253402300799);
}

// Every refusal must give the same error, whether the expiry or the random source is at fault.
TEST(CandidateID, NewRefusesBadExpiryAndEntropy) {
  struct Case {
    const char* name;
    clock::Instant expiry;
    Entropy entropy;
  };
  // Each case breaks one condition and keeps the rest valid. The nullptr becomes an empty
  // std::function, which must be refused without being called.
  const Case cases[] = {
      {"no entropy", At(1772366400), nullptr},
      {"short entropy", At(1772366400), Stream(std::string(15, 'a'))},
      {"fraction", At(1772366400) + std::chrono::nanoseconds(1), Stream(kSixteenBytes)},
      {"epoch", At(0), Stream(kSixteenBytes)},
      {"before epoch", At(-5), Stream(kSixteenBytes)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = NewCandidateID(c.expiry, c.entropy);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error(), kErrInvalidMessage);
  }
  // One second after the epoch is the earliest expiry accepted, next to the refused zero above.
  EXPECT_TRUE(NewCandidateID(At(1), Stream(kSixteenBytes)).has_value());
}

TEST(CandidateID, ExpiryRefusesMalformedIDs) {
  const std::string hex(kHex);
  // The cases reach different checks: a leading "+" fails in from_chars, a leading zero fails when
  // the number is printed again, "0" and "-5" fail the sign test, and upper-case digits fail the
  // hex comparison. The 20-digit number comes with only 24 hex digits, so the length of the random
  // part already refuses it.
  const std::string cases[] = {
      "v2.01772366400." + hex.substr(0, 31),  // 49 characters but 31 digits
      "v2.+1772366400." + hex,
      "v2.01772366400." + hex,
      "v2.0." + hex,
      "v3.1772366400." + hex,
      "v2.1772366400." + std::string("000102030405060708090A0B0C0D0EFF"),
      "v2.1772366400." + hex + "0",
      "v2.1772366400." + hex.substr(1),
      "v2.253402300800." + hex,  // the first second of the year 10000
      "v2.1772366400." + hex + ".x",
      "v2.1772366400",
      "v2.-5." + hex,
      "v2.99999999999999999999." + hex.substr(0, 24),
      "v2.1772366400.0001020304050607080g0a0b0c0d0eff",
  };
  for (const std::string& id : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(CandidateExpiry(id).error(), kErrInvalidMessage);
    // This moment lies 400 seconds before 1772366400, inside the window, so for the ids naming
    // that second only their malformed text can make the answer false.
    EXPECT_FALSE(CandidateLive(id, At(1772366000)));
  }
  // 50 characters are refused before the parts are looked at.
  const std::string fifty = "v2.17723664000." + hex + "00";
  // The sum is 3 for "v2.", 11 digits, a dot and 34 hex digits. That is exactly kMaxCandidateID,
  // so one more character crosses the limit.
  ASSERT_EQ(fifty.size(), 49u);
  EXPECT_EQ(CandidateExpiry(fifty + "0").error(), kErrInvalidMessage);
}

// Checks both edges to the nanosecond: the start of the window belongs to it, the expiry does not.
TEST(CandidateID, LivesTenMinutesUpToItsExpiry) {
  const std::string id = "v2.1772366400." + std::string(kHex);
  const clock::Instant end = At(1772366400);
  EXPECT_FALSE(CandidateLive(id, end));
  // Rounds down to the second before the expiry, so the id is still live.
  EXPECT_TRUE(CandidateLive(id, end - std::chrono::nanoseconds(1)));
  EXPECT_TRUE(CandidateLive(id, end - seconds(600)));
  // Rounds down to 601 seconds before the expiry, one second outside the window.
  EXPECT_FALSE(CandidateLive(id, end - seconds(600) - std::chrono::nanoseconds(1)));
  // The zero instant is refused on its own account, before any comparison with the window.
  EXPECT_FALSE(CandidateLive(id, clock::kZeroInstant));
  // An id far in the future is not live yet, and comparing with it does not
  // overflow.
  EXPECT_FALSE(CandidateLive("v2.253402300799." + std::string(kHex), end));
}

TEST(ServerTenant, AcceptsDemoAndPharmacies) {
  auto demo = ParseServerTenant("demo");
  ASSERT_TRUE(demo.has_value());
  EXPECT_TRUE(demo->IsDemo());
  auto pharmacy = ParseServerTenant("apotheke-1");
  ASSERT_TRUE(pharmacy.has_value());
  EXPECT_EQ(pharmacy->String(), "apotheke-1");
  // The tenant package's own error must come through, not kErrInvalidMessage.
  EXPECT_TRUE(errs::Is(ParseServerTenant("__platform__").error(), tenant::kErrInvalidIdentifier));
  EXPECT_FALSE(ParseServerTenant("Demo").has_value());
  EXPECT_FALSE(ParseServerTenant("").has_value());
}

TEST(Identifiers, AllowTheirAlphabetUpTo128Bytes) {
  EXPECT_TRUE(ValidIdentifier(std::string(128, 'a')));
  EXPECT_TRUE(ValidIdentifier("A-z_0.9:x"));
  // The third text is one letter of two bytes, both outside ASCII; the others are one byte too
  // long, empty, or hold a character outside the alphabet.
  for (const std::string& bad : {std::string(129, 'a'), std::string(), std::string("\xc3\xa4"),
                                 std::string("a b"), std::string("a/b")}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ValidIdentifier(bad));
  }
}

TEST(DeviceNames, AllowPrintableTextUpTo160Bytes) {
  struct Case {
    std::string name;
    bool valid;
  };
  // The literal with "1" on its own line is split because a hex escape takes in every hex digit
  // after it, and the 1 would become part of \xa0. That name passes: a no-break space inside a
  // name is fine, while a name made of nothing else is blank. \xc2\x85 is valid UTF-8 for a
  // control character, whereas \xff is not valid UTF-8 at all.
  const Case cases[] = {
      {std::string(160, 'x'), true},
      {std::string(161, 'x'), false},
      {"", false},
      {"   ", false},
      {"\xc2\xa0\xc2\xa0", false},  // only no-break spaces
      {"Kasse\xc2\xa0"
       "1",
       true},
      {"Kasse\t1", false},
      {"Kasse\x7f", false},
      {"Kasse\xc2\x85", false},
      {"Kasse \xff", false},
      {"Arbeitsplatz \xc3\x84rztin", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidDeviceName(c.name), c.valid);
  }
}

TEST(Records, WriteTheirMembersInOrder) {
  // The 250 milliseconds must appear as ".25" without trailing zeros, and a whole second without a
  // fraction. The empty origin must leave its member out.
  CandidateWindow window{At(1772366400) + std::chrono::milliseconds(250), At(1772367000), ""};
  EXPECT_EQ(jsonx::Encode(window).value(),
            R"({"serverTime":"2026-03-01T12:00:00.25Z","expiresAt":"2026-03-01T12:10:00Z"})");
  window.account_origin = std::string(kDemoAccountOrigin);
  EXPECT_EQ(jsonx::Encode(window).value(),
            R"({"serverTime":"2026-03-01T12:00:00.25Z","expiresAt":"2026-03-01T12:10:00Z",)"
            R"("accountOrigin":"https://accounts.demo.kalvento.invalid"})");
  // Filled by position, so reordering the members of Candidate would shift these values. The pairs
  // of short texts differ so that swapped members show up.
  const Candidate candidate{"id", "demo", "P", "u", "d", "i", "n", At(1772367000), true, false};
  EXPECT_EQ(jsonx::Encode(candidate).value(),
            R"({"id":"id","pharmacyId":"demo","pharmacyName":"P","userId":"u","deviceId":"d",)"
            R"("instanceId":"i","name":"n","expiresAt":"2026-03-01T12:10:00Z","approved":true,)"
            R"("consumed":false})");
  const Identity identity{"demo", "d", "i", "g"};
  EXPECT_EQ(jsonx::Encode(identity).value(),
            R"({"tenant":"demo","deviceId":"d","instanceId":"i","enrollmentGeneration":"g"})");
}

TEST(Devices, ValidateEachMember) {
  // The instance id has exactly 64 bytes, the longest allowed; the first refused case has 65.
  const Device good{"kasse-1", std::string(64, 'i'), "Kasse 1"};
  EXPECT_TRUE(good.Validate().has_value());
  struct Case {
    const char* what;
    Device device;
  };
  // Each device differs from a valid one in a single member, so each refusal can be traced to one
  // rule.
  const Case cases[] = {
      {"instance id of 65 bytes", {"kasse-1", std::string(65, 'i'), "Kasse 1"}},
      {"empty id", {"", "i", "Kasse 1"}},
      {"id with a slash", {"kasse/1", "i", "Kasse 1"}},
      {"instance id with a space", {"kasse-1", "i 1", "Kasse 1"}},
      {"name of 161 bytes", {"kasse-1", "i", std::string(161, 'n')}},
      {"name with a tab", {"kasse-1", "i", "Kasse\t1"}},
      {"name with U+0085", {"kasse-1", "i", "Kasse\xc2\x85"}},
      {"name of no-break spaces", {"kasse-1", "i", "\xc2\xa0\xc2\xa0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = c.device.Validate();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kErrInvalidMessage);
  }
}

TEST(AccountOrigins, MatchOnlyByteForByte) {
  struct Case {
    std::string_view expected;
    std::string_view given;
    bool match;
  };
  // The second case is the special one: both sides are equal, yet empty origins must not match.
  // The last three differ only in case, a trailing slash or a port, and are not normalized.
  const Case cases[] = {
      {"https://accounts.example", "https://accounts.example", true},
      {"", "", false},
      {"https://accounts.example", "", false},
      {"https://accounts.example", "https://Accounts.example", false},
      {"https://accounts.example", "https://accounts.example/", false},
      {"https://accounts.example", "https://accounts.example:443", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(AccountOriginMatches(c.expected, c.given), c.match);
  }
}

// Covers both sides of the rule for secrets: no printed form shows them, but the JSON body must
// carry them whole.
TEST(SecretRecords, PrintRedactedButTravelInFull) {
  EnrollmentRequest request;
  request.account_origin = "https://accounts.example";
  request.candidate_id = "v2.1772366400." + std::string(kHex);
  request.poll_secret = "poll-secret-text";
  request.bearer = "bearer-token-text";
  request.instance_secret = "instance-secret-text";
  request.device = {"kasse-1", "inst-1", "Kasse 1"};
  request.user.email = "staff@example.org";
  request.user.password = ossl::SecretBytes("pass-word-text");
  request.user.code = "123456";
  PollRequest poll;
  poll.candidate_id = request.candidate_id;
  poll.poll_secret = "poll-secret-text";

  // Collects the forms in a fixed order, which the checks below rely on: index 3 is the formatted
  // text and index 4 the log value, the only one that reads differently.
  const auto forms = [](const auto& record) {
    std::ostringstream stream;
    stream << record;
    return std::vector<std::string>{record.String(), record.DebugString(), stream.str(),
                                    format::Sprintf("%v", record), logx::AnyValue(record).String()};
  };
  struct Case {
    std::vector<std::string> forms;
    std::string text;
  };
  const Case cases[] = {
      {forms(request), "networksetup.EnrollmentRequest(redacted)"},
      {forms(poll), "networksetup.PollRequest(redacted)"},
      {forms(request.user), "networksetup.UserCredentials(redacted)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.forms[0], c.text);
    EXPECT_EQ(c.forms[1], c.text);
    EXPECT_EQ(c.forms[2], c.text);
    EXPECT_EQ(c.forms[3], c.text);
    EXPECT_EQ(c.forms[4], "[redacted]");
    // As a log attribute the record keeps its key and only the value is replaced.
    EXPECT_EQ(logx::Any("request", request).String(), "request=[redacted]");
  }

  // The wire form is the whole body, and it reads back the same.
  auto wire = jsonx::Encode(request);
  ASSERT_TRUE(wire.has_value());
  EXPECT_EQ(*wire, R"({"accountOrigin":"https://accounts.example","candidateId":")" +
                       request.candidate_id +
                       R"(","pollSecret":"poll-secret-text","bearer":"bearer-token-text",)"
                       R"("instanceSecret":"instance-secret-text",)"
                       R"("device":{"id":"kasse-1","instanceId":"inst-1","name":"Kasse 1"},)"
                       R"("user":{"email":"staff@example.org","password":"pass-word-text",)"
                       R"("code":"123456"}})");
  EnrollmentRequest back;
  ASSERT_TRUE(jsonx::Decode(*wire, back).has_value());
  // The defaulted comparison covers every member, nested ones included, so a field missing from a
  // JSON table would show up here.
  EXPECT_EQ(back, request);
  // An empty second factor must disappear from the body, not be sent as "".
  request.user.code.clear();
  EXPECT_EQ(jsonx::Encode(request.user).value(),
            R"({"email":"staff@example.org","password":"pass-word-text"})");
}

TEST(Records, WriteAdministratorRecordsInOrder) {
  // The outer braces are the Candidates record, the next its vector, and the innermost the single
  // entry.
  const Candidates list{
      {Candidate{"c", "demo", "P", "u", "d", "i", "n", At(1772367000), false, false}}};
  EXPECT_EQ(jsonx::Encode(list).value(),
            R"({"candidates":[{"id":"c","pharmacyId":"demo","pharmacyName":"P","userId":"u",)"
            R"("deviceId":"d","instanceId":"i","name":"n","expiresAt":"2026-03-01T12:10:00Z",)"
            R"("approved":false,"consumed":false}]})");
  // No candidates must still give an empty array, so a reader finds the member in either case.
  EXPECT_EQ(jsonx::Encode(Candidates{}).value(), R"({"candidates":[]})");
  EXPECT_EQ(jsonx::Encode(ApprovalRequest{"c"}).value(), R"({"id":"c"})");
  const Binding binding{"apotheke-1", "Apotheke", "https://accounts.example", "de"};
  EXPECT_EQ(jsonx::Encode(binding).value(),
            R"({"tenant":"apotheke-1","name":"Apotheke","accountOrigin":)"
            R"("https://accounts.example","language":"de"})");
}

}  // namespace
}  // namespace kalvento::networksetup
