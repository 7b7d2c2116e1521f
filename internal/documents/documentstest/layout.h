#pragma once

// The layout check of the printed documents: every word as pdftotext
// -bbox-layout places it, and every picture, barcode and QR code the page
// draws (images and filled shapes of the content streams), must keep clear
// of each other and stay inside the page less its margin. Light fills are
// backgrounds text is set on, and the "MUSTER" and "DEMO" watermarks are
// drawn across a page on purpose: both are left out.

#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errs/errs.h"

namespace kalvento::documents::documentstest {

// A rectangle in PDF points, origin at the bottom left.
struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::string what;  // the word, or what drew the shape
};

struct PageLayout {
  double width = 0;
  double height = 0;
  std::vector<Box> words;
  // Filled shapes that lie within 8 points of each other (the bars of a
  // barcode, the modules of a QR code) are one box.
  std::vector<Box> graphics;
  // The straight strokes (rules, frames and cell borders), each a box of no
  // height or no width; a word may sit close to one but not across it.
  std::vector<Box> rules;
};

// The layout of every page, in order.
errs::Result<std::vector<PageLayout>> ReadLayout(std::string_view pdf);

// One line per fault: two words over each other, a word over a graphic or
// crossed by a rule (a heading drawn over a table's border), or a box closer to the page's edge
// than `margin` points. Empty when the layout is sound; a document that cannot be read is one
// fault.
std::vector<std::string> LayoutFaults(std::string_view pdf, double margin);

}  // namespace kalvento::documents::documentstest
