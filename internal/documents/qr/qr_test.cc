#include "internal/documents/qr/qr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/documents/pdfwriter/pdfwriter_test_support.h"

namespace kalvento::documents::qr {
namespace {

namespace fx = pdfwriter::fixtures;
using ::testing::HasSubstr;

TEST(EncodeTest, PicksTheSmallestVersion) {
  struct Case {
    std::size_t length;
    int version;
  };
  const Case cases[] = {{0, 1}, {20, 1}, {21, 2}, {38, 2}, {39, 3}, {61, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    auto code = Encode(std::string(c.length, '7'));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(code->version, c.version);
    EXPECT_EQ(code->size, 17 + 4 * c.version);
    EXPECT_EQ(code->modules.size(), static_cast<std::size_t>(code->size));
  }
  auto too_long = Encode(std::string(62, '7'));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_TRUE(errs::Is(too_long.error(), kErrTooLong));
  EXPECT_EQ(too_long.error().Message(),
            "qr: payload too long for QR versions 1 to 3: 62 characters");
}

TEST(EncodeTest, RefusesCharactersOutsideTheSet) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"a_b", "qr: character outside the alphanumeric character set: '_'"},
      {"ä", "qr: character outside the alphanumeric character set: 'Ä'"},
      {"a\tb", "qr: character outside the alphanumeric character set: '\\t'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto code = Encode(c.text);
    ASSERT_FALSE(code.has_value());
    EXPECT_TRUE(errs::Is(code.error(), kErrCharacter));
    EXPECT_EQ(code.error().Message(), c.message);
  }
}

TEST(EncodeTest, CodewordsFollowTheStandard) {
  // HELLO WORLD at 1-M: data and Reed-Solomon codewords of the standard's
  // worked example.
  auto words = Codewords("hello world");
  ASSERT_TRUE(words.has_value());
  const std::vector<std::uint8_t> want = {0x20, 0x5B, 0x0B, 0x78, 0xD1, 0x72, 0xDC, 0x4D, 0x43,
                                          0x40, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 196,  35,
                                          39,   119,  235,  215,  231,  226,  93,   23};
  EXPECT_EQ(*words, want);
  // The empty text: mode, zero count, terminator, then pad bytes.
  auto empty = Codewords("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(std::vector<std::uint8_t>(empty->begin(), empty->begin() + 5),
            (std::vector<std::uint8_t>{0x20, 0x00, 0x00, 0xEC, 0x11}));
  EXPECT_EQ(Encode("abc-12")->modules, Encode("ABC-12")->modules);
}

TEST(EncodeTest, ATieTakesTheLowerMask) {
  EXPECT_EQ(BestMaskIndex(std::vector<int>{5, 3, 3, 4}), 1);
  EXPECT_EQ(BestMaskIndex(std::vector<int>{2, 2, 2, 2, 2, 2, 2, 2}), 0);
  EXPECT_EQ(BestMaskIndex(std::vector<int>{9, 8, 7, 6, 5, 4, 3, 3}), 6);
}

TEST(PDFTest, EveryVersionReadsBack) {
  struct Case {
    std::string payload;
    int version;
  };
  const Case cases[] = {
      {OrderPayload("a-123"), 1},
      {BatchProductionPayload("L2401-D03-ABCDEFGH"), 2},
      {BatchProductionPayload(std::string(43, 'X')), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(Encode(c.payload)->version, c.version);
    auto pdf = PDF(c.payload, 0, "Caption (1)");
    ASSERT_TRUE(pdf.has_value());
    EXPECT_EQ(fx::QpdfCheck(*pdf).status, 0);
    EXPECT_EQ(fx::ScanSymbols(*pdf), "QR-Code:" + c.payload + "\n");
  }
  EXPECT_EQ(OrderPayload("a-123"), "KALVENTO:ORDER:A-123");
  EXPECT_FALSE(Encode(OrderPayload(std::string(47, '1'))).has_value());
  EXPECT_TRUE(Encode(OrderPayload(std::string(46, '1'))).has_value());
  EXPECT_FALSE(Encode(BatchProductionPayload(std::string(44, '1'))).has_value());
}

TEST(PDFTest, LaysOutModulesAndCaption) {
  auto bare = PDF("A", 0, "");
  ASSERT_TRUE(bare.has_value());
  EXPECT_THAT(*bare, HasSubstr("/MediaBox[0 0 174 174]"));
  EXPECT_THAT(*bare, HasSubstr("stream\n24 144 6 6 re f\n"));
  auto captioned = PDF("A", 0, "Nr. (Δ9)");
  EXPECT_THAT(*captioned, HasSubstr("/MediaBox[0 0 174 192]"));
  EXPECT_THAT(*captioned, HasSubstr("stream\n24 162 6 6 re f\n"));
  EXPECT_THAT(*captioned, HasSubstr("BT /F1 10 Tf 1 0 0 1 24 6 Tm (Nr. \\(Delta-9\\)) Tj ET"));
  EXPECT_THAT(*PDF("A", 2, ""), HasSubstr("/MediaBox[0 0 58 58]"));
  EXPECT_FALSE(PDF("_", 0, "").has_value());
}

}  // namespace
}  // namespace kalvento::documents::qr
