/*
 * Runs ParseDrawing, Validate, ValidateCanonical and PNG over pictures built in memory, so that
 * what a test expects follows from pixels it set itself. Pictures from Stroke and Text are already
 * in this system's encoding, while PaletteText supplies a valid file in another encoding, which
 * tells a valid text from a canonical one. The cases sit on both sides of each limit.
 */
#include "internal/domain/signatures/drawing.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/domain/signatures/signatures_test_support.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/png/png_test_support.h"

namespace kalvento::domain::signatures {
namespace {

using fixtures::Stroke;
using fixtures::Text;

std::string B64(std::string_view bytes) { return encoding::kStdBase64.Encode(bytes); }

// The same picture as a two-entry palette image: white and black.
std::string PaletteText() {
  // One bit per sample gives two palette entries, and 8 x 4 pixels need 32 samples. Sample 9 is
  // row 1, column 1 (1 * 8 + 1), so one pixel is black and the rest are white: ink and background
  // are both present.
  const png::Header h{8, 4, 1, png::kPalette, 0};
  std::vector<std::uint16_t> samples(32, 0);
  samples[9] = 1;
  // The length 6 is needed because the colours contain NUL bytes: without it the string would end
  // after the three bytes of white.
  const std::string plte = png::fixtures::ChunkBytes("PLTE", std::string("\xff\xff\xff\0\0\0", 6));
  return B64(png::fixtures::File(h, png::fixtures::Raw(h, samples), plte));
}

TEST(DrawingTest, SizeLimits) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    bool ok;
  };
  // The limits are inclusive. Each refused picture still has one black pixel among white ones, so
  // only its size can fail it; 2 x 1 holds just one pixel of each kind.
  const Case cases[] = {{"largest", 1600, 600, true},
                        {"too wide", 1601, 1, false},
                        {"too tall", 1, 601, false},
                        {"two pixels", 2, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    png::Image img = Stroke(c.w, c.h, true);
    auto got = ParseDrawing(Text(img));
    EXPECT_EQ(got.has_value(), c.ok);
    if (!got) {
      EXPECT_TRUE(errs::Is(got.error(), kErrInvalid));
    }
  }
}

TEST(DrawingTest, InkAndBackgroundAreBothRequired) {
  png::Image white = png::NewImage(4, 4);
  for (auto& b : white.pix) b = 255;
  png::Image black = png::NewImage(4, 4);
  // Only alpha is set, so black comes from the colour channels NewImage leaves at zero.
  for (std::size_t i = 3; i < black.pix.size(); i += 4) black.pix[i] = 255;
  const png::Image clear = png::NewImage(4, 4);
  // Black at alpha 15 is still background; at 16 it is ink.
  png::Image faint = png::NewImage(4, 4);
  // Alpha 15 gives a difference of 15 * 257 = 3855, within the 4095 that IsInk allows; 16 gives
  // 4112.
  faint.pix[3] = 15;
  png::Image visible = faint;
  visible.pix[3] = 16;
  // Opaque grey 240 is background, 239 ink.
  png::Image light = white;
  // One channel is enough, as IsInk looks at each by itself: 65535 - 240 * 257 = 3855 is
  // background, 65535 - 239 * 257 = 4112 is ink.
  light.pix[0] = 240;
  png::Image grey = white;
  grey.pix[0] = 239;
  struct Case {
    const char* name;
    const png::Image& img;
    bool ok;
  };
  const Case cases[] = {{"white", white, false},     {"black", black, false},
                        {"clear", clear, false},     {"alpha 15", faint, false},
                        {"alpha 16", visible, true}, {"grey 240", light, false},
                        {"grey 239", grey, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseDrawing(Text(c.img)).has_value(), c.ok);
  }
}

TEST(DrawingTest, TextForm) {
  const std::string good = Text(Stroke(30, 10, true));
  ASSERT_TRUE(ParseDrawing(good));
  std::string lines = good.substr(0, 20) + "\n" + good.substr(20);
  EXPECT_FALSE(ParseDrawing(lines));
  EXPECT_FALSE(ParseDrawing(""));
  EXPECT_FALSE(ParseDrawing(" " + good));
  // Bytes after the end chunk.
  const std::string file = png::Encode(Stroke(30, 10, true));
  // The base64 is well formed here, so the refusal has to come from the PNG checks.
  EXPECT_FALSE(ParseDrawing(B64(file + std::string(1, '\0'))));
  // Refused by length alone: these characters are not even base64.
  EXPECT_FALSE(ParseDrawing(std::string(kMaxTextLen + 1, '!')));
  EXPECT_TRUE(errs::Is(ParseDrawing(std::string(kMaxTextLen + 1, 'A')).error(), kErrInvalid));
}

TEST(DrawingTest, CanonicalForm) {
  const std::string palette = PaletteText();
  EXPECT_TRUE(Validate(Drawing{palette}));
  EXPECT_FALSE(ValidateCanonical(Drawing{palette}));
  auto canonical = ParseDrawing(palette);
  ASSERT_TRUE(canonical) << canonical.error().Message();
  EXPECT_NE(canonical->image, palette);
  EXPECT_TRUE(Validate(*canonical));
  EXPECT_TRUE(ValidateCanonical(*canonical));
  // A canonical text comes back unchanged.
  auto again = ParseDrawing(canonical->image);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->image, canonical->image);
  // The stored bytes, not a re-encoding.
  auto bytes = PNG(Drawing{palette});
  ASSERT_TRUE(bytes);
  EXPECT_EQ(B64(*bytes), palette);

  EXPECT_FALSE(Validate(std::nullopt));
  EXPECT_FALSE(ValidateCanonical(std::nullopt));
  EXPECT_FALSE(PNG(std::nullopt));
  // This text is canonical base64 for three bytes, too few for a PNG header.
  EXPECT_FALSE(PNG(Drawing{"AAAA"}));
}

}  // namespace
}  // namespace kalvento::domain::signatures
