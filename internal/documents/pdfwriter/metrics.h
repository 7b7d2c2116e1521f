#pragma once

// How wide the two standard fonts of the documents (F1 Helvetica-Bold and
// F2 Helvetica, kFontResources) set a text: their published advance widths
// for every byte of the WinAnsi encoding the pages are written in.

#include <string_view>

namespace kalvento::documents::pdfwriter {

enum class Font { kHelvetica, kHelveticaBold };

// The advance width of one WinAnsi byte in 1/1000 em. A byte that encodes
// no character counts a full em, so that a measure never falls short.
int GlyphWidth(Font font, unsigned char winansi);

// The width in points at `size` of the text as a content stream shows it:
// with Escape's replacements and in EncodeLatin1's bytes.
double ShownWidth(std::string_view text, Font font, double size);

}  // namespace kalvento::documents::pdfwriter
