/*
 * Pins down the rules that both ends of network printing must share: the exact JSON text of a
 * call, the digest and document ids computed from it, and what decoding and validation refuse.
 * SingleCall supplies one filled-in begin call, which the encoding and digest tests copy and alter
 * one aspect at a time. The other tests build their own records or run tables of cases, with
 * SCOPED_TRACE naming the failing row. A changed expected text here means a changed wire form, and
 * so different digests for the same call.
 */
#include "internal/services/network/networkprinting/records.h"

#include <gtest/gtest.h>

#include <limits>

namespace kalvento::networkprinting::records_test {

namespace pr = ::kalvento::domain::printing;

// The values are picked to exercise the encoder: "A<&>1" needs all three escapes, and the charges
// are given as z before a so that sorted output differs from insertion order. The kProtocol entry
// comes out under the key "2" in the encoded profile.
Call SingleCall() {
  Call c;
  c.action = "begin";
  c.id = std::string(32, 'a');
  c.kind = "single";
  c.request = pr::Request{.order = "A<&>1",
                          .doc = domain::doctype::kLabel,
                          .copies = 2,
                          .item_index = 0,
                          .charges = {{"z", "2"}, {"a", "1"}}};
  c.profile.default_config.printer = "Zebra";
  c.profile.documents[domain::stations::Document::kProtocol].printer = "Laser";
  return c;
}

TEST(NetworkPrintRecords, CallEncodingIsFixedAndReadsBack) {
  Call c = SingleCall();
  // The spaces are deliberate: the raw member must lose them when written, or two spellings of one
  // product would give different call bytes.
  c.product.text = R"({ "key" : "k",  "document": "d" })";
  const std::string encoded = jsonx::Encode(c).value();
  // Index 0, the absent batch and result and the empty reprint_id leave no trace in the call,
  // whereas the request writes its empty members too, such as "Printer":"" and "Blank":false.
  EXPECT_EQ(
      encoded,
      R"({"action":"begin","id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","kind":"single",)"
      R"("request":{"ExistingLabelOnly":false,"ShippingService":0,"Order":"A\u003c\u0026\u003e1",)"
      R"("Doc":1,"Station":{},"Printer":"","Copies":2,"ItemIndex":0,"Charges":{"a":"1","z":"2"},)"
      R"("Blank":false},"product":{"key":"k","document":"d"},)"
      R"("profile":{"Default":{"DeviceMedia":"","Printer":"Zebra","Paper":0,"Scale":0,)"
      R"("Orientation":0},"Documents":{"2":{"DeviceMedia":"","Printer":"Laser","Paper":0,)"
      R"("Scale":0,"Orientation":0}}}})");
  Call back;
  ASSERT_TRUE(DecodeBounded(encoded, back, kMaxCallBytes));
  // Call declares no equality, so the round trip is judged by encoding the decoded call again and
  // comparing the bytes.
  EXPECT_EQ(jsonx::Encode(back).value(), encoded);

  // A station that carries anything is refused; an empty one reads as none.
  std::string with_station = encoded;
  // The 12 characters replaced are exactly "Station":{} with its quotes, so the rest of the call
  // stays valid and only the station's content can cause the refusal.
  with_station.replace(with_station.find(R"("Station":{})"), 12, R"("Station":{"x":1})");
  EXPECT_FALSE(DecodeBounded(with_station, back, kMaxCallBytes));
  EXPECT_FALSE(DecodeBounded(encoded + "{}", back, kMaxCallBytes));
  EXPECT_FALSE(DecodeBounded(R"({"action":"begin","unknown":1})", back, kMaxCallBytes));

  // A document key is one to three digits, at most 255, without a leading
  // zero; a long key is refused before it is counted.
  for (const char* key : {"02", "256", "", "1a", "9999999999999999", "-12"}) {
    SCOPED_TRACE(key);
    std::string odd = encoded;
    // The 16 characters replaced run from "Documents" through the key "2" with its quotes; the
    // profile after the colon is kept, leaving the key as the sole difference.
    odd.replace(odd.find(R"("Documents":{"2")"), 16, std::string(R"("Documents":{")") + key + "\"");
    EXPECT_FALSE(DecodeBounded(odd, back, kMaxCallBytes));
  }
}

TEST(NetworkPrintRecords, DigestIgnoresActionIndexAndResult) {
  const Call c = SingleCall();
  const std::string digest = DigestBegin(c).value();
  EXPECT_TRUE(ValidDigest(digest));
  Call next = c;
  // A later call carries another action, an index and a result, yet must give the digest of its
  // begin call. The id and the copies below do count, because they are part of what was asked for.
  next.action = "complete";
  next.index = 7;
  next.result = Result{.state = PrintState::kPrinted};
  EXPECT_EQ(DigestBegin(next).value(), digest);
  Call other = c;
  other.id = std::string(32, 'b');
  EXPECT_NE(DigestBegin(other).value(), digest);
  Call copies = c;
  copies.request->copies = 3;
  EXPECT_NE(DigestBegin(copies).value(), digest);

  Call huge = c;
  // The reprint id alone fills the 65,536 bytes, so the quotes and the other members push the
  // encoding over the limit.
  huge.reprint_id = std::string(kMaxCallBytes, 'x');
  EXPECT_TRUE(errs::Is(DigestBegin(huge).error(), kErrInvalidRequest));
}

TEST(NetworkPrintRecords, DocumentIDsAreStableAndUnrelated) {
  const std::string id = std::string(32, 'a');
  EXPECT_EQ(DocumentID(id, 0), DocumentID(id, 0));
  EXPECT_EQ(DocumentID(id, 0).size(), 32u);
  // The index enters the hash as decimal text after the colon, so ":0" and ":10" must give
  // different ids.
  EXPECT_NE(DocumentID(id, 0), DocumentID(id, 10));
  EXPECT_NE(DocumentID(id, 1), DocumentID(std::string(32, 'b'), 1));
}

TEST(NetworkPrintRecords, ResultValidation) {
  // A side of exactly 100,000 mm still passes, as do sides of 0; 100,000.5 and -1 lie just outside
  // that range. NaN needs its own case because every ordered comparison with it is false, so a
  // check that only looks for values below or above the bounds would let it through.
  const PaperMismatch edge{.printer = "P", .media = "M", .expected_height_mm = 100'000};
  PaperMismatch over = edge;
  over.actual_width_mm = 100'000.5;
  PaperMismatch negative = edge;
  negative.actual_height_mm = -1;
  PaperMismatch nan = edge;
  nan.expected_width_mm = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    Result result;
    bool ok;
  };
  // Refused rows mostly differ from an acceptable result in one member, so a failure points to one
  // rule. The newline in "a\nb" is below U+0020, which bounded text excludes.
  const std::vector<Case> cases = {
      {"printed", {.state = PrintState::kPrinted}, true},
      {"printed with a code", {.state = PrintState::kPrinted, .code = "x"}, false},
      {"simulated with a message", {.state = PrintState::kSimulated, .message = "m"}, false},
      {"failed without code", {.state = PrintState::kFailed}, false},
      {"failed with code and edge paper",
       {.state = PrintState::kFailed,
        .code = "print.failed",
        .reason = "r",
        .paper_mismatch = edge},
       true},
      {"paper of 100000.5",
       {.state = PrintState::kFailed, .code = "c", .paper_mismatch = over},
       false},
      {"paper of -1",
       {.state = PrintState::kFailed, .code = "c", .paper_mismatch = negative},
       false},
      {"paper of NaN", {.state = PrintState::kFailed, .code = "c", .paper_mismatch = nan}, false},
      {"pending", {.state = PrintState::kPending, .code = "print.pending", .message = "m"}, true},
      {"pending with another code", {.state = PrintState::kPending, .code = "print.failed"}, false},
      {"uncertain", {.state = PrintState::kUncertain, .code = "print.agent_unreachable"}, true},
      {"reason outside failed",
       {.state = PrintState::kUncertain, .code = "print.agent_unreachable", .reason = "r"},
       false},
      {"selection outside failed",
       {.state = PrintState::kPrinted, .media_selection = MediaSelection{"P", "M"}},
       false},
      {"no state", {.state = PrintState::kUnset}, false},
      {"control character in message",
       {.state = PrintState::kFailed, .code = "c", .message = "a\nb"},
       false},
      {"long code", {.state = PrintState::kFailed, .code = std::string(129, 'c')}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<bool>(c.result.Validate()), c.ok);
  }
}

// States cross the wire as the words both ends have always written; a word
// that names no state is refused where the record is read.
TEST(NetworkPrintRecords, StatesCrossAsTheirWords) {
  struct Case {
    PrintState state;
    std::string_view word;
  };
  for (const Case& c :
       {Case{PrintState::kPrinted, "printed"}, Case{PrintState::kFailed, "failed"},
        Case{PrintState::kPending, "pending"}, Case{PrintState::kUncertain, "uncertain"},
        Case{PrintState::kSimulated, "simulated"},
        Case{PrintState::kDeduplicated, "deduplicated"}}) {
    SCOPED_TRACE(c.word);
    const std::string encoded = jsonx::Encode(Result{.state = c.state}).value();
    // For the state "printed" the whole record is {"state":"printed"}: the empty texts and absent
    // optionals are left out.
    EXPECT_EQ(encoded, R"({"state":")" + std::string(c.word) + R"("})");
    Result back;
    ASSERT_TRUE(DecodeBounded(encoded, back, kMaxCallBytes));
    EXPECT_EQ(back.state, c.state);
  }
  Answer answer{.state = AnswerState::kPrepared};
  EXPECT_NE(jsonx::Encode(answer).value().find(R"("state":"prepared")"), std::string::npos);
  Result back;
  EXPECT_FALSE(DecodeBounded(R"({"state":"done"})", back, kMaxCallBytes));
  EXPECT_FALSE(DecodeBounded(R"({"state":"Printed"})", back, kMaxCallBytes));
  // Reading and validating are separate steps: the empty word decodes to kUnset, and only Validate
  // then refuses it.
  EXPECT_TRUE(DecodeBounded(R"({"state":""})", back, kMaxCallBytes));
  EXPECT_EQ(back.state, PrintState::kUnset);
  EXPECT_FALSE(back.Validate());
}

TEST(NetworkPrintRecords, ProductMember) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The 129-character document is one byte over its limit of 128, and "Key" shows that names are
  // matched with their case.
  const std::vector<Case> cases = {
      {R"({"key":"k","document":"d"})", true},
      {R"({"key":"k"})", false},
      {R"({"key":"k","document":"d","x":1})", false},
      {R"({"Key":"k","document":"d"})", false},
      {R"({"key":"","document":"d"})", false},
      {R"({"key":"k","document":")" + std::string(129, 'd') + "\"}", false},
      {R"({"key":"k","document":"d"} {})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The raw text is handed over directly rather than through a decoded call, so even the row
    // with two JSON values reaches DecodeProduct as written.
    EXPECT_EQ(ValidProduct(jsonx::Raw{c.text}), c.ok);
  }
}

}  // namespace kalvento::networkprinting::records_test
