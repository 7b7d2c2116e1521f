#include "internal/documents/specimen/specimen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/documents/pdfwriter/pdfwriter_test_support.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::documents::specimen {
namespace {

using ::testing::HasSubstr;
namespace pfx = pdfwriter::fixtures;

// The text in content-stream order: the slanted watermark stays one word.
std::string RawText(std::string_view pdf) {
  pfx::TempDir dir;
  return pfx::Shell("pdftotext -raw '" + dir.Write("raw.pdf", pdf) + "' -").out;
}

Options Linden() {
  Options o;
  o.pharmacy = {"Linden-Apotheke", "Hauptstraße 1", "10115", "Berlin"};
  o.clock = At(clock::ParseRFC3339("2025-03-07T09:30:00+01:00").value(),
               clock::LoadZone("Europe/Berlin").value());
  return o;
}

TEST(ParseTest, ExactWireIds) {
  EXPECT_EQ(Parse("batch-protocol-flower").value(), Kind{6});
  for (const std::string_view bad :
       {"Batch-protocol-flower", " batch-protocol-flower", "batch-protocol-flower ", ""}) {
    SCOPED_TRACE(bad);
    const auto r = Parse(bad);
    ASSERT_FALSE(r.has_value());
    const auto unknown = errs::As<UnknownKindError>(r.error());
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->value(), bad);
  }
  for (std::uint8_t k = 1; k <= 12; ++k) {
    EXPECT_EQ(Parse(String(Kind{k})).value(), Kind{k});
    EXPECT_FALSE(FileName(Kind{k}).empty());
  }
  EXPECT_EQ(String(Kind{13}), "");
}

TEST(RenderTest, EveryKindIsASoundSpecimen) {
  const Options o = Linden();
  for (std::uint8_t k = 1; k <= 12; ++k) {
    SCOPED_TRACE(String(Kind{k}));
    const std::string pdf = Render(Kind{k}, o).value();
    EXPECT_EQ(pfx::QpdfCheck(pdf).status, 0);
    const std::string text = RawText(pdf);
    EXPECT_THAT(text, HasSubstr("MUSTER"));
    EXPECT_THAT(text, HasSubstr("Linden-Apotheke"));
  }
  EXPECT_EQ(Render(Kind{2}, o).value(), Render(Kind{11}, o).value());
  // Without pharmacist the product-type specimens keep the handwriting line.
  EXPECT_THAT(Render(Kind{3}, o).value(), HasSubstr("(" + std::string(26, '_') + ")"));
}

TEST(RenderTest, RefusesUnknownKindsAndMissingClocks) {
  Options o = Linden();
  const auto unknown = Render(Kind{13}, o);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Message(), "specimen: unknown specimen document \"\"");
  o.clock = Clock();
  EXPECT_TRUE(errs::Is(Render(Kind{1}, o).error(), kErrNoClock));
  o.clock = At(clock::kZeroInstant, clock::LoadZone("Europe/Berlin").value());
  EXPECT_TRUE(errs::Is(Render(Kind{6}, o).error(), kErrNoClock));
}

}  // namespace
}  // namespace kalvento::documents::specimen
