// The capture codec that the server and the desktop edition share: the
// canonical form (golden bytes), the capture body the relay sends, and the
// judging of the server's answers.

#include "internal/domain/weighing/local_weighing_request.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvento::domain::weighing {
namespace {

constexpr std::string_view kId = "0123456789abcdef0123456789abcdef";

TEST(WeighingCaptureCodecTest, TheCanonicalFormIsFixedByteForByte) {
  WeighingRecordRequest in;
  ASSERT_TRUE(DecodeCaptureJSON(
      R"({"items":[{"measuredGrams":0.0000001}],"Stability":"stable","value":1e21,)"
      R"("source":"scale","confirmedAt":"2026-03-02T10:00:00.120+01:00",)"
      R"("operator":"Anna\u2028\t","orderNumber":"A<1>&"})",
      in));
  const errs::Result<std::string> encoded = WeighingCanonicalForm(in);
  ASSERT_TRUE(encoded) << encoded.error().Message();
  const std::string form = *encoded;
  EXPECT_EQ(form, R"({"orderNumber":"A\u003c1\u003e\u0026","operator":"Anna\u2028\t",)"
                  R"("confirmedAt":"2026-03-02T09:00:00.12Z","source":"scale","value":1e+21,)"
                  R"("stability":"stable","items":[{"measuredGrams":1e-7}]})");
  EXPECT_EQ(WeighingRequestDigest(in).value(),
            "5e0d5d15a782548f0882cac6aff75662dd186a20a4509164f03c8f0a07be3f06");

  WeighingRecordRequest zero;
  ASSERT_TRUE(DecodeCaptureJSON(R"({"orderNumber":"A-1","source":"manual"})", zero));
  EXPECT_EQ(WeighingCanonicalForm(zero).value(),
            R"({"orderNumber":"A-1","confirmedAt":"0001-01-01T00:00:00Z","source":"manual"})");
}

TEST(WeighingCaptureCodecTest, TheCaptureReaderRefusesWhatItCannotBindToADigest) {
  const std::string big = R"({"orderNumber":"A-1","productName":")";
  struct Case {
    const char* name;
    std::string body;
    bool read;
  };
  const std::string exact = big + std::string((1 << 20) - big.size() - 2, 'x') + "\"}";
  const Case cases[] = {
      {"exactly 1 MiB", exact, true},
      {"one byte more", big + std::string((1 << 20) - big.size() - 1, 'x') + "\"}", false},
      {"empty", "", false},
      {"not an object", "[1]", false},
      {"a member twice in two cases", R"({"orderNumber":"A","OrderNumber":"B"})", false},
      {"a member in another case", R"({"ORDERNUMBER":"A"})", true},
      {"an unknown member", R"({"orderNumber":"A","stationId":"x"})", false},
      {"invalid UTF-8", "{\"orderNumber\":\"\xff\"}", false},
      {"a second value", R"({"orderNumber":"A"} {})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WeighingRecordRequest in;
    EXPECT_EQ(DecodeCaptureJSON(c.body, in).has_value(), c.read);
  }
}

TEST(WeighingCaptureCodecTest, TheRelayBindsACaptureAndJudgesTheAnswers) {
  const std::string web =
      R"({"orderNumber":"A-1","operator":"Anna","confirmedAt":"2026-03-02T09:00:00Z",)"
      R"("source":"scale","value":10.05,"stability":"stable"})";
  const LocalWeighingRequest local = DecodeLocalWeighingRequest(web).value();
  EXPECT_EQ(local.order_number, "A-1");
  EXPECT_EQ(local.measurement, Measurement::Scale(Mass(10'050), Stability::kStable));
  std::string later = web;
  later.replace(later.find("09:00:00Z"), 9, "09:00:07Z");
  EXPECT_EQ(DecodeLocalWeighingRequest(later)->intent_digest, local.intent_digest);

  const auto [body, digest] = local.CaptureBody(kId).value();
  EXPECT_EQ(body, R"({"orderNumber":"A-1","captureId":"0123456789abcdef0123456789abcdef",)"
                  R"("operator":"Anna","confirmedAt":"2026-03-02T09:00:00Z","source":"scale",)"
                  R"("value":10.05,"stability":"stable"})");
  EXPECT_EQ(WeighingCaptureDigest(body).value(), digest);
  EXPECT_NE(
      WeighingCaptureDigest(DecodeLocalWeighingRequest(later)->CaptureBody(kId)->first).value(),
      digest);
  EXPECT_TRUE(MatchLocalWeighingCapture(body, kId, "A-1", local.measurement));
  EXPECT_FALSE(MatchLocalWeighingCapture(body, kId, "A-2", local.measurement));
  EXPECT_FALSE(local.CaptureBody("0123456789ABCDEF0123456789ABCDEF").has_value());
  EXPECT_FALSE(DecodeLocalWeighingRequest(
                   R"({"orderNumber":"A-1","captureId":"0123456789abcdef0123456789abcdef"})")
                   .has_value());

  auto answer = [&](std::string_view record, std::string_view flags) {
    return R"({"record":)" + std::string(record) + "," + std::string(flags) + R"(,"captureId":")" +
           std::string(kId) + R"(","requestDigest":")" + digest + R"("})";
  };
  const std::string record =
      R"({"orderNumber":"A-1","revision":1,"recordedAt":"2026-03-02T09:00:01Z",)"
      R"("operator":"Anna","source":"scale","measuredGrams":10.05})";
  const std::string committed = R"("recorded":true,"simulated":false,"committed":true)";
  EXPECT_EQ(
      LocalCaptureOutcome(answer(record, committed), kId, digest, "A-1", Mass(10'050)).value(),
      std::make_pair(true, false));
  std::string rehearsed = record;
  rehearsed.replace(rehearsed.find("\"revision\":1"), 12, "\"revision\":0");
  EXPECT_EQ(LocalCaptureOutcome(answer(rehearsed, R"("recorded":false,"simulated":true,)"
                                                  R"("committed":false)"),
                                kId, digest, "A-1", Mass(10'050))
                .value(),
            std::make_pair(false, true));
  struct Case {
    const char* name;
    std::string answer;
    std::int64_t mass;
  };
  const Case refused[] = {
      {"record null", answer("null", committed), 10'050},
      {"one milligram off", answer(record, committed), 10'051},
      {"simulated with a revision",
       answer(record, R"("recorded":false,"simulated":true,"committed":false)"), 10'050},
      {"a member twice", answer(record, committed + R"(,"Committed":true)"), 10'050},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(LocalCaptureOutcome(c.answer, kId, digest, "A-1", Mass(c.mass)).has_value());
  }

  const std::string cancelled = R"({"captureId":")" + std::string(kId) + R"(","requestDigest":")" +
                                digest + R"(","committed":false,"cancelled":true})";
  EXPECT_TRUE(LocalCaptureCancelled(cancelled, kId, digest));
  EXPECT_FALSE(LocalCaptureCancelled(answer(record, committed), kId, digest));
  EXPECT_FALSE(LocalCaptureCancelled(cancelled, kId, std::string(64, 'f')));
}

}  // namespace
}  // namespace kalvento::domain::weighing
