#pragma once

// What document tests look for in a page's content stream: a text as the
// sheet writes it between parentheses, and how often a piece occurs.

#include <string>
#include <string_view>

#include "internal/documents/pdfwriter/text.h"

namespace kalvento::documents::pdfwriter::fixtures {

// The escaped text as it stands between the parentheses of the stream.
inline std::string Shown(std::string_view text) {
  return "(" + EncodeLatin1(EscapeWithoutDelta(text)) + ")";
}

// Occurrences of needle in haystack, overlapping ones included.
inline int Count(std::string_view haystack, std::string_view needle) {
  int n = 0;
  for (auto at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

}  // namespace kalvento::documents::pdfwriter::fixtures
