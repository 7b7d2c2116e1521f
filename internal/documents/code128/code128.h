#pragma once

// Code 128 barcodes, code set B only: PDF fill operators for the bars, and a
// small one-page PDF holding a barcode with its text underneath.

#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errs/errs.h"

namespace kalvento::documents::code128 {

// A character outside 32..126, which code set B cannot show.
class UnsupportedCharacterError : public errs::Node {
 public:
  explicit UnsupportedCharacterError(char32_t c) : char_(c) {}
  std::string Message() const override;
  char32_t Char() const { return char_; }

 private:
  char32_t char_;
};

// Element widths in modules (bar, space, ...) of start B, the data, the check
// value and the stop pattern: 6 * (n + 2) + 7 elements.
errs::Result<std::vector<int>> Elements(std::string_view text);
// The modules of the symbol without quiet zones: 11 * (n + 2) + 13.
errs::Result<int> WidthModules(std::string_view text);

struct Bars {
  std::vector<std::string> ops;  // "0 0 0 rg", then one "x y w h re f" per bar
  double width = 0;              // points, both 10-module quiet zones included
};
// The bars at (x, y), starting after a 10-module quiet zone.
errs::Result<Bars> Rects(std::string_view text, double x, double y, double module_width,
                         double bar_height);

// A page holding the barcode with an 8-point margin and, unless hidden, the
// text below it. A module width or bar height of 0 (or NaN) takes 1.1 and 60.
errs::Result<std::string> PDF(std::string_view text, bool hide_caption, double module_width,
                              double bar_height);

}  // namespace kalvento::documents::code128
