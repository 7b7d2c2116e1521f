#pragma once

// Pages as pictures and drawing operations: what a driver that prints
// pages itself (the spooler driver) takes in place of a PDF, and the
// painter it is given to turn a PDF into pages (the composition root hands
// it the documents' rasteriser).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::devices::printer {

// What one drawing operation of a painted page is.
enum class PaintKind : int { kUnset = 0, kText = 1, kRect = 2, kPath = 3, kBitmap = 4 };

// "unset", "text", "rect", "path", "bitmap"; any other value reads "unset".
std::string_view PaintKindName(PaintKind kind);

struct PaintFont {
  std::string family;
  bool bold = false;
};

struct PaintPoint {
  double x_pt = 0;
  double y_pt = 0;
};

// Pixels as red, green, blue bytes, rows from the top of the page downward,
// nothing between rows: width_px × height_px × 3 bytes.
struct PaintImage {
  int width_px = 0;
  int height_px = 0;
  std::string rgb;
};

struct PaintOp {
  PaintKind kind = PaintKind::kUnset;
  double x_pt = 0;
  double y_pt = 0;
  double width_pt = 0;
  double height_pt = 0;
  std::string text;
  PaintFont font;
  double size_pt = 0;
  double rotation_deg = 0;
  std::vector<PaintPoint> points;
  std::shared_ptr<const PaintImage> image;  // may be empty
  bool filled = false;
  double line_width_pt = 0;
  double gray = 0;
};

// One page: its size in points and its operations in painting order. The
// rasteriser gives each page exactly one bitmap operation covering it.
struct PaintPage {
  double width_pt = 0;
  double height_pt = 0;
  std::vector<PaintOp> ops;
};

// Turns a PDF into its pages.
using PaintPDFFunc =
    std::function<errs::Result<std::vector<PaintPage>>(const ctx::Context&, std::string_view)>;

}  // namespace kalvento::devices::printer
