#pragma once

// Drawing on top of every page of an existing PDF without touching its
// content: an overlay built per page by the caller, and a stamp that writes
// one text diagonally across every page (upper-case, red, 35 % opaque, bold
// Helvetica, centred and sized to the page). Both append an incremental
// update.

#include <functional>
#include <string>
#include <string_view>

#include "internal/documents/pdf/reader.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::documents::pdf {

// Builds a page's overlay operators from its media box origin and size, in
// points. Called once per page, in page order.
using OperatorBuilder = std::function<std::string(double x, double y, double width, double height)>;

inline constexpr std::string_view kWatermarkFont = "KVWatermarkFont";
inline constexpr std::string_view kWatermarkAlpha = "KVWatermarkAlpha";

// Encloses every page's content in "q" … "Q" and draws the builder's
// operators after it; with stamp_resources, the stamp's font and
// transparency state are added to every page's resources.
errs::Result<std::string> OverlayPDF(std::string_view input, bool stamp_resources,
                                     const OperatorBuilder& build);

// The text, trimmed and upper-cased code point by code point, across every
// page; a text of only white space gives the input unchanged, unread.
errs::Result<std::string> StampPDF(std::string_view input, std::string_view text);

// The stamp's content for a text already trimmed and upper-cased.
std::string StampOperators(std::string_view text, const PDFRect& box);
// The bytes between the parentheses of a literal string: WinAnsi bytes for
// U+0020 to U+00FF, "?" for every other code point.
std::string EscapePDFText(std::string_view text);
// Helvetica-Bold's advance width in 1/1000 em; 556 outside the table.
int StampGlyphWidth(char32_t code_point);

PDFDict StampFontObject();
PDFDict StampStateObject();

}  // namespace kalvento::documents::pdf
