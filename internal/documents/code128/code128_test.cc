#include "internal/documents/code128/code128.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/documents/pdfwriter/pdfwriter_test_support.h"

namespace kalvento::documents::code128 {
namespace {

namespace fx = pdfwriter::fixtures;
using ::testing::HasSubstr;

TEST(ElementsTest, CountsModulesAndCheckValue) {
  auto empty = Elements("");
  ASSERT_TRUE(empty.has_value());
  // Start B, check value 104 % 103 = 1, stop.
  EXPECT_EQ(*empty, (std::vector<int>{2, 1, 1, 2, 1, 4, 2, 2, 2, 1, 2, 2, 2, 3, 3, 1, 1, 1, 2}));
  EXPECT_EQ(*WidthModules(""), 35);
  EXPECT_EQ(*WidthModules("ABC123"), 101);
  EXPECT_EQ(Elements("ABC123")->size(), 6u * 8 + 7);
  EXPECT_TRUE(WidthModules(" ~").has_value());
}

TEST(ElementsTest, RefusesCharactersOutsideSetB) {
  for (const char* text : {"ä", "a\tb", "\n", "\x7f"}) {
    SCOPED_TRACE(text);
    auto r = WidthModules(text);
    ASSERT_FALSE(r.has_value());
    auto err = errs::As<UnsupportedCharacterError>(r.error());
    ASSERT_NE(err, nullptr);
  }
  EXPECT_EQ(WidthModules("xä").error().Message(),
            "Zeichen \"ä\" ist in Code-128-Subset B nicht darstellbar.");
  EXPECT_EQ(errs::As<UnsupportedCharacterError>(WidthModules("a\tb").error())->Char(), U'\t');
}

TEST(RectsTest, DrawsBarsAfterTheQuietZone) {
  auto one = Rects("ABC123", 8, 24, 1.1, 60);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->ops.front(), "0 0 0 rg");
  EXPECT_EQ(one->ops[1], "19.00 24.00 2.20 60.00 re f");
  EXPECT_EQ(one->ops.back(), "127.90 24.00 2.20 60.00 re f");  // termination bar ends at 130.1
  EXPECT_DOUBLE_EQ(one->width, 121 * 1.1);
  auto two = Rects("ABC123", 0, 0, 2, 10);
  EXPECT_EQ(two->ops[1], "20.00 0.00 4.00 10.00 re f");
  EXPECT_DOUBLE_EQ(two->width, 242);
}

TEST(PDFTest, WritesAOnePageFileTheScannerReads) {
  auto pdf = PDF("ABC123", false, 0, 0);
  ASSERT_TRUE(pdf.has_value());
  EXPECT_THAT(*pdf, HasSubstr("/MediaBox[0 0 149.10 92.00]"));
  EXPECT_THAT(*pdf, HasSubstr("BT /F1 11 Tf 1 0 0 1 8 10 Tm (ABC123) Tj ET\nendstream"));
  EXPECT_EQ(fx::QpdfCheck(*pdf).status, 0);
  EXPECT_EQ(fx::PdfInfo(*pdf, "Page size"), "149.1 x 92 pts");
  EXPECT_EQ(fx::ScanSymbols(*pdf), "CODE-128:ABC123\n");

  auto hidden = PDF("ABC123", true, 0, 0);
  EXPECT_THAT(*hidden, HasSubstr("/MediaBox[0 0 149.10 76.00]"));
  EXPECT_THAT(*hidden, HasSubstr("19.00 8.00 2.20 60.00 re f"));
  EXPECT_THAT(*hidden, ::testing::Not(HasSubstr("Tj")));

  auto empty = PDF("", false, 0, 0);
  EXPECT_THAT(*empty, HasSubstr("/MediaBox[0 0 76.50 92.00]"));
  EXPECT_THAT(*empty, HasSubstr("Tm () Tj"));
  EXPECT_EQ(fx::QpdfCheck(*empty).status, 0);

  auto parens = PDF("a(b)\\c ~", false, 1, 30);
  EXPECT_THAT(*parens, HasSubstr("(a\\(b\\)\\\\c ~) Tj"));
  EXPECT_EQ(fx::ScanSymbols(*parens), "CODE-128:a(b)\\c ~\n");
  EXPECT_FALSE(PDF("ä", false, 0, 0).has_value());
}

TEST(PDFTest, TheFileIsLaidOutByteForByte) {
  auto pdf = PDF("A", true, 1, 10);
  ASSERT_TRUE(pdf.has_value());
  const std::string content =
      "0 0 0 rg\n18.00 8.00 2.00 10.00 re f\n21.00 8.00 1.00 10.00 re f\n"
      "24.00 8.00 1.00 10.00 re f\n29.00 8.00 1.00 10.00 re f\n31.00 8.00 1.00 10.00 re f\n"
      "35.00 8.00 2.00 10.00 re f\n40.00 8.00 1.00 10.00 re f\n44.00 8.00 1.00 10.00 re f\n"
      "46.00 8.00 2.00 10.00 re f\n51.00 8.00 2.00 10.00 re f\n56.00 8.00 3.00 10.00 re f\n"
      "60.00 8.00 1.00 10.00 re f\n62.00 8.00 2.00 10.00 re f";
  EXPECT_EQ(*pdf,
            "%PDF-1.4\n"
            "1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
            "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
            "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 82.00 26.00]/Contents 4 0 R"
            "/Resources<</Font<</F1<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>>>>>>>endobj\n"
            "4 0 obj<</Length 359>>\nstream\n" +
                content +
                "\nendstream\nendobj\n"
                "xref\n0 5\n0000000000 65535 f \n0000000009 00000 n \n0000000052 00000 n \n"
                "0000000101 00000 n \n0000000256 00000 n \n"
                "trailer<</Size 5/Root 1 0 R>>\nstartxref\n663\n%%EOF");
}

}  // namespace
}  // namespace kalvento::documents::code128
