/*
 * Runs Decode on in-memory requests and compares the outcome as one line of fault text, or the
 * filled target when there is no fault. The tests go from a full decode through bodies without a
 * value to decoding faults, their causes and the refusals made before decoding. The last one pins
 * the size cap to the byte.
 */
#include "internal/httpapi/body/decode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/httpapi/body/body_test_support.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/platform/jsonx/error.h"

namespace kalvento::httpapi::body {
namespace {

using testing::FaultText;
using testing::kBodyLength;
using testing::MakeRequest;

struct Pharmacy {
  std::string street;
  static const jsonx::Fields<Pharmacy>& JsonFields() {
    static const jsonx::Fields<Pharmacy> fields{jsonx::Field<&Pharmacy::street>("street")};
    return fields;
  }
};

struct Item {
  std::string label;
  static const jsonx::Fields<Item>& JsonFields() {
    static const jsonx::Fields<Item> fields{jsonx::Field<&Item::label>("label")};
    return fields;
  }
};

struct PrintInput {
  // The preset text shows whether decoding touched the target, which an empty string could not
  // tell from a decoded "".
  std::string pzn = "unset";
  std::int64_t copies = 0;
  Pharmacy pharmacy;
  std::vector<Item> items;
  static const jsonx::Fields<PrintInput>& JsonFields() {
    static const jsonx::Fields<PrintInput> fields{
        jsonx::Field<&PrintInput::pzn>("pzn"),
        jsonx::Field<&PrintInput::copies>("copies"),
        jsonx::Field<&PrintInput::pharmacy>("pharmacy"),
        jsonx::Field<&PrintInput::items>("items"),
    };
    return fields;
  }
};

// Keeps the error beside its text, because FaultText drops the cause that some tests look at.
struct Decoded {
  std::string fault;
  errs::Error err;
  PrintInput input;
};

// An empty fault means success. After a failure, input may be partly filled.
Decoded DecodeInto(httpx::Request r) {
  Decoded out;
  httpx::ResponseRecorder w;
  errs::Result<void> got = Decode(w, r, out.input);
  if (!got) {
    out.err = got.error();
    out.fault = FaultText(got.error());
  }
  return out;
}

Decoded DecodeInto(std::string body) {
  return DecodeInto(MakeRequest("POST", "/x", std::move(body)));
}

// The key "PZN" reaches the member "pzn" because names also match without regard to case, and the
// white space around the object is accepted.
TEST(DecodeTest, FillsTheTargetFromOneObject) {
  Decoded d = DecodeInto(
      "\n {\"PZN\":\"0815\",\"copies\":2,\"pharmacy\":{\"street\":\"Hauptstr. 1\"},"
      "\"items\":[{\"label\":\"a\"}]} \r\n");
  ASSERT_EQ(d.fault, "");
  EXPECT_EQ(d.input.pzn, "0815");
  EXPECT_EQ(d.input.copies, 2);
  EXPECT_EQ(d.input.pharmacy.street, "Hauptstr. 1");
  ASSERT_EQ(d.input.items.size(), 1u);
  EXPECT_EQ(d.input.items[0].label, "a");
}

TEST(DecodeTest, NoValueLeavesTheTargetAlone) {
  struct Case {
    const char* name;
    httpx::Request request;
  };
  // The three requests stop at different points: the first has no body attached, the second has an
  // unknown length and ends at once, the third holds only blanks. The last two send no
  // Content-Type, which is not asked for before a non-blank byte is found.
  Case cases[] = {
      {"no body", MakeRequest("POST", "/x", std::nullopt)},
      {"empty body", MakeRequest("POST", "/x", "", "", -1)},
      {"blanks", MakeRequest("POST", "/x", "  \n\t", "")},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = DecodeInto(std::move(c.request));
    EXPECT_EQ(d.fault, "");
    EXPECT_EQ(d.input.pzn, "unset");
  }
}

TEST(DecodeTest, Faults) {
  struct Case {
    const char* name;
    std::string body;
    std::string fault;
  };
  // An unknown member is named only when its name is a registered wire field, so "extra" yields no
  // parameter while "limit" does. In the nested case "copies" is a member of PrintInput but not of
  // Pharmacy, and is refused as unknown there.
  const Case cases[] = {
      {"unknown member", "{\"pzn\":\"1\",\"extra\":1}", "request.invalid_parameter"},
      {"unknown member with a registered name", "{\"limit\":1}",
       "request.invalid_parameter parameter=limit"},
      {"unknown nested member", "{\"pharmacy\":{\"copies\":1}}",
       "request.invalid_parameter parameter=copies"},
      {"text for a number", "{\"copies\":\"two\"}", "request.invalid_parameter parameter=copies"},
      {"fraction for an integer", "{\"copies\":1.5}", "request.invalid_parameter parameter=copies"},
      {"wrong type at a dotted path", "{\"pharmacy\":{\"street\":5}}",
       "request.invalid_parameter parameter=pharmacy.street"},
      // A mistyped member is one of the target's own, named even when no
      // wire field of that name is registered: the name is the server's.
      {"wrong type of an unregistered path", "{\"items\":[{\"label\":5}]}",
       "request.invalid_parameter parameter=items.label"},
      {"text for an object", "{\"pharmacy\":\"s\"}",
       "request.invalid_parameter parameter=pharmacy"},
      {"two values", "{\"pzn\":\"1\"} {\"pzn\":\"2\"}", "request.malformed_json"},
      {"closing brace after the value", "{\"pzn\":\"1\"}}", "request.malformed_json"},
      {"closing bracket after the value", "{\"pzn\":\"1\"}]", "request.malformed_json"},
      {"truncated", "{\"pzn\":", "request.malformed_json"},
      {"broken syntax", "{pzn:1}", "request.malformed_json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = DecodeInto(c.body);
    EXPECT_EQ(d.fault, c.fault);
    std::optional<apperr::Error> fault = apperr::From(d.err);
    // The next line dereferences the optional, so the test has to stop here when the error holds
    // no fault.
    ASSERT_TRUE(fault.has_value());
    EXPECT_TRUE(fault->cause()) << "a decoding fault carries its cause";
  }
}

// The response text leaves out the details; they stay in the cause. The trailing "x" is not even a
// JSON value, yet it gives the same message, since anything but white space after the first value
// is refused alike.
TEST(DecodeTest, CausesForTheLog) {
  Decoded two = DecodeInto("{\"pzn\":\"1\"} x");
  EXPECT_EQ(apperr::From(two.err)->cause().Message(), "the body carries more than one JSON value");

  Decoded unknown = DecodeInto("{\"extra\":1}");
  // The decoder's own error must still be found through the fault wrapped around it.
  const jsonx::DecodeError* cause = jsonx::AsDecodeError(unknown.err);
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->kind(), jsonx::ErrorKind::kUnknownField);
}

// Two ways lead to the same fault. An object sent for a list passes the first-byte check and fails
// in the decoder as a type mismatch without a field path; an array is refused by the first-byte
// check because it starts with "[".
TEST(DecodeTest, TheBodyAsAWholeOfTheWrongType) {
  httpx::ResponseRecorder w;
  httpx::Request r = MakeRequest("POST", "/x", "{\"a\":1}");
  std::vector<int> list;
  errs::Result<void> got = Decode(w, r, list);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(FaultText(got.error()), "request.body_not_object");

  Decoded array = DecodeInto("[{\"pzn\":\"1\"}]");
  EXPECT_EQ(array.fault, "request.body_not_object");
}

TEST(DecodeTest, BodyRefusalsComeFirst) {
  struct Case {
    const char* name;
    httpx::Request request;
    std::string fault;
  };
  // The second body holds 2 bytes but declares 1048577, so the declared length alone refuses it.
  // The third holds 1048586 bytes under an unknown length, so the overrun shows only through the
  // cap. Not const, because each request is moved out.
  Case cases[] = {
      {"undeclared", MakeRequest("POST", "/x", "{}", "text/plain"),
       "request.unsupported_media_type expected=application/json"},
      {"declared too long", MakeRequest("POST", "/x", "{}", "application/json", 1048577),
       "request.body_too_large limit=1048576"},
      {"read past the cap",
       MakeRequest("POST", "/x", "{\"pzn\":\"" + std::string(1048576, 'x') + "\"}",
                   "application/json", -1),
       "request.body_too_large limit=1048576"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeInto(std::move(c.request)).fault, c.fault);
  }
}

TEST(DecodeTest, ExactlyTheCapDecodes) {
  std::string body = "{\"pzn\":\"\"}";
  // Index 8 lies between the two quotes of the empty value. The frame takes 10 bytes, so 1048566
  // times "x" bring the body to exactly 1048576.
  body.insert(8, std::string(1048576 - body.size(), 'x'));
  ASSERT_EQ(body.size(), 1048576u);
  // The unknown length skips the declared-length refusal, so this exercises the cap's own count: a
  // body that ends right at the limit must not be taken for an overrun.
  Decoded d = DecodeInto(MakeRequest("POST", "/x", body, "application/json", -1));
  EXPECT_EQ(d.fault, "");
  EXPECT_EQ(d.input.pzn.size(), 1048576u - 10);
}

}  // namespace
}  // namespace kalvento::httpapi::body
