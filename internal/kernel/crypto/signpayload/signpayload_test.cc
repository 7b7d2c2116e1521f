/*
 * Pins the signed JSON byte for byte, because stored signatures stop verifying if the layout
 * moves. The tests start from one valid set of facts and change single members to reach the
 * optional forms and the refusals. Whole payloads are compared for the two golden cases, and
 * fragments for the table of masses.
 */
#include "internal/kernel/crypto/signpayload/signpayload.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvento::crypto::signpayload {
namespace {

clock::Instant At(std::string_view text) { return clock::ParseRFC3339(text).value(); }

// The sample is chosen to exercise the formatting: a mass with a trailing zero to trim, a time
// with a zone offset and excess precision, and a signer whose name needs HTML escapes.
Protocol Facts() {
  return Protocol{
      .order_number = "AB-1",
      .measured_mg = 10'150,
      .expected_mg = 10'000,
      .charge_number = "CH-7",
      // A zone two hours east of UTC; the part below a millisecond is cut.
      .recorded_at = At("2025-03-07T14:07:09.1239+02:00"),
      .signed_by = "Dr. <A> & B",
      .signed_at = At("2025-03-07T13:00:00Z"),
  };
}

// 10,150 mg appears as 10.15 and 10,000 mg as 10. The time 14:07:09.1239 at +02:00 becomes
// 12:07:09.123Z, cut and not rounded, while a whole second still shows .000.
TEST(SignPayloadTest, ProtocolGoldenBytes) {
  auto bytes = Facts().Bytes();
  ASSERT_TRUE(bytes) << bytes.error().Message();
  EXPECT_EQ(*bytes,
            R"({"orderNumber":"AB-1","measuredGrams":10.15,"expectedGrams":10,)"
            R"("chargeNumber":"CH-7","recordedAt":"2025-03-07T12:07:09.123Z",)"
            R"("signedBy":"Dr. \u003cA\u003e \u0026 B","signedAt":"2025-03-07T13:00:00.000Z"})");
}

TEST(SignPayloadTest, DrawnGoldenBytesEmbedTheProtocolForm) {
  DrawnProtocol drawn{
      .protocol = Facts(),
      .account = {"u-1", "anna", "pharmacist", "settings", "nord"},
      .image = "iVBORw0KGgo=",
  };
  auto bytes = drawn.Bytes();
  ASSERT_TRUE(bytes) << bytes.error().Message();
  // The inner text comes from a separate call, so the comparison also proves that embedding
  // neither escapes nor reformats it.
  const std::string inner = Facts().Bytes().value();
  EXPECT_EQ(*bytes, R"({"schema":"kalvento.protocol.drawn","payloadVersion":2,"method":"drawn",)"
                    R"("protocol":)" +
                        inner +
                        R"(,"account":{"id":"u-1","username":"anna","role":"pharmacist",)"
                        R"("source":"settings","tenant":"nord"},"image":"iVBORw0KGgo="})");

  // Each change breaks one member of an otherwise valid payload. The plus sign turns each lambda
  // into a function pointer, giving the braced list a single element type. "Admin" fails because
  // roles are compared with their exact case.
  for (auto broken :
       {+[](DrawnProtocol& d) { d.account.role = "Admin"; },
        +[](DrawnProtocol& d) { d.account.source = ""; }, +[](DrawnProtocol& d) { d.image = " "; },
        +[](DrawnProtocol& d) { d.account.tenant = ""; }}) {
    DrawnProtocol d = drawn;
    broken(d);
    auto refused = d.Bytes();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(errs::Is(refused.error(), kErrIncomplete));
  }
  // The protocol form's errors come through unchanged.
  drawn.protocol.measured_mg = -1;
  EXPECT_TRUE(errs::Is(drawn.Bytes().error(), kErrWeightOutOfRange));
}

// The expected mass stays at the sample's 10,000 mg, so "expectedGrams":10 recurs in the
// successful rows while the measured mass varies.
TEST(SignPayloadTest, MassesAndOptionalMembers) {
  struct Case {
    const char* name;
    std::int64_t measured;
    bool unweighed;
    std::string charge;
    std::string order;
    // The members from "measuredGrams" to "chargeNumber", or empty for the
    // failure.
    std::string want;
    errs::Error fault{};
  };
  const Case cases[] = {
      {"ten kilograms", 10'000'000, false, "", "AB-1",
       R"("measuredGrams":10000,"expectedGrams":10,"chargeNumber":null)"},
      {"one milligram", 1, false, " ", "AB-1",
       R"("measuredGrams":0.001,"expectedGrams":10,"chargeNumber":" ")"},
      {"leading zeros kept", 1050, false, "X", "AB-1",
       R"("measuredGrams":1.05,"expectedGrams":10,"chargeNumber":"X")"},
      {"unweighed", 0, true, "X", "AB-1",
       R"("measuredGrams":null,"expectedGrams":10,"chargeNumber":"X")"},
      {"order with blanks kept", 12'345, false, "X", " AB-1 ",
       R"("measuredGrams":12.345,"expectedGrams":10,"chargeNumber":"X")"},
      {"above ten kilograms", 10'000'001, false, "", "AB-1", "", kErrWeightOutOfRange},
      {"negative", -1, false, "", "AB-1", "", kErrWeightOutOfRange},
      {"unweighed with a mass", 5, true, "", "AB-1", "", kErrWeightOutOfRange},
      {"blank order", 5, false, "", "  ", "", kErrIncomplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Protocol p = Facts();
    p.measured_mg = c.measured;
    p.unweighed = c.unweighed;
    p.charge_number = c.charge;
    p.order_number = c.order;
    auto bytes = p.Bytes();
    // An empty want marks a refusal; the row's fault then names the error to find.
    if (c.want.empty()) {
      ASSERT_FALSE(bytes);
      EXPECT_TRUE(errs::Is(bytes.error(), c.fault)) << bytes.error().Message();
      continue;
    }
    ASSERT_TRUE(bytes) << bytes.error().Message();
    EXPECT_NE(bytes->find(c.want), std::string::npos) << *bytes;
    // Shows that blanks around an order number survive: " AB-1 " passes the blank check and is
    // written untrimmed.
    EXPECT_NE(bytes->find("\"orderNumber\":\"" + c.order + "\""), std::string::npos);
  }
  // A default instant counts as missing, so a protocol without a signing time is refused.
  Protocol unsigned_ = Facts();
  unsigned_.signed_at = {};
  EXPECT_TRUE(errs::Is(unsigned_.Bytes().error(), kErrIncomplete));
}

}  // namespace
}  // namespace kalvento::crypto::signpayload
