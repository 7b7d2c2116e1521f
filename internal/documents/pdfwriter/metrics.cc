#include "internal/documents/pdfwriter/metrics.h"

#include <array>
#include <string>

#include "internal/documents/pdfwriter/text.h"

namespace kalvento::documents::pdfwriter {
namespace {

// What a byte without a glyph counts.
constexpr int kNone = 1000;

// Widths of the bytes 0x20 to 0xFF (0x7F and the five bytes of 0x80-0x9F
// that WinAnsi leaves free have no glyph).
using Table = std::array<int, 224>;

// clang-format off

constexpr Table kHelvetica = {
    // 0x20 space … /
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,
    // 0x30 0 … ?
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,
    // 0x40 @ … O
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,
    // 0x50 P … _
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,
    // 0x60 ` … o
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,
    // 0x70 p … ~, 0x7F
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584, kNone,
    // 0x80 € … Ÿ
    556, kNone, 222, 556, 333, 1000, 556, 556, 333, 1000, 667, 333, 1000, kNone, 611, kNone,
    kNone, 222, 222, 333, 333, 350, 556, 1000, 333, 1000, 500, 333, 944, kNone, 500, 667,
    // 0xA0 no-break space … ¿
    278, 333, 556, 556, 556, 556, 260, 556, 333, 737, 370, 556, 584, 333, 737, 333,
    400, 584, 333, 333, 333, 556, 537, 278, 333, 333, 365, 556, 834, 834, 834, 611,
    // 0xC0 À … ß
    667, 667, 667, 667, 667, 667, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,
    722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,
    // 0xE0 à … ÿ
    556, 556, 556, 556, 556, 556, 889, 500, 556, 556, 556, 556, 278, 278, 278, 278,
    556, 556, 556, 556, 556, 556, 556, 584, 611, 556, 556, 556, 556, 500, 556, 500,
};

constexpr Table kHelveticaBold = {
    // 0x20 space … /
    278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278,
    // 0x30 0 … ?
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611,
    // 0x40 @ … O
    975, 722, 722, 722, 722, 667, 611, 778, 722, 278, 556, 722, 611, 833, 722, 778,
    // 0x50 P … _
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 333, 278, 333, 584, 556,
    // 0x60 ` … o
    333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889, 611, 611,
    // 0x70 p … ~, 0x7F
    611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584, kNone,
    // 0x80 € … Ÿ
    556, kNone, 278, 556, 500, 1000, 556, 556, 333, 1000, 667, 333, 1000, kNone, 611, kNone,
    kNone, 278, 278, 500, 500, 350, 556, 1000, 333, 1000, 556, 333, 944, kNone, 500, 667,
    // 0xA0 no-break space … ¿
    278, 333, 556, 556, 556, 556, 280, 556, 333, 737, 370, 556, 584, 333, 737, 333,
    400, 584, 333, 333, 333, 611, 556, 278, 333, 333, 365, 556, 834, 834, 834, 611,
    // 0xC0 À … ß
    722, 722, 722, 722, 722, 722, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,
    722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,
    // 0xE0 à … ÿ
    556, 556, 556, 556, 556, 556, 889, 556, 556, 556, 556, 556, 278, 278, 278, 278,
    611, 611, 611, 611, 611, 611, 611, 584, 611, 611, 611, 611, 611, 556, 611, 556,
};

// clang-format on

}  // namespace

int GlyphWidth(Font font, unsigned char winansi) {
  if (winansi < 0x20) return kNone;
  const Table& table = font == Font::kHelveticaBold ? kHelveticaBold : kHelvetica;
  return table[winansi - 0x20];
}

double ShownWidth(std::string_view text, Font font, double size) {
  // Escape puts a backslash before the three characters a literal string
  // escapes; the glyph shown is the character after it.
  const std::string shown = EncodeLatin1(Escape(text));
  int units = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\\' && i + 1 < shown.size()) ++i;
    units += GlyphWidth(font, static_cast<unsigned char>(shown[i]));
  }
  return units * size / 1000;
}

}  // namespace kalvento::documents::pdfwriter
