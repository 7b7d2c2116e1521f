#pragma once

// The content stream of one A4 page (595 x 842 points, origin bottom left):
// a Builder collects operator texts (text, grey text, lines, rectangles,
// check boxes, images, watermarks) inside one text object, and the shared
// elements of the A4 documents: letterhead, field table, paragraphs and the
// wrap rules of the layouts.

#include <string>
#include <string_view>
#include <vector>

#include "internal/documents/pdfwriter/pdfwriter.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::documents::page {

// The sender shown in the letterhead.
struct Pharmacy {
  std::string name;
  std::string street;
  std::string zip;
  std::string city;
};

// Every text passes through pdfwriter::Escape and every number through
// pdfwriter::Coord. Used by one task at a time.
class Builder {
 public:
  // With sample set, the first operator is A4SampleWatermarkOperation().
  static Builder New(bool sample);

  void Txt(std::string_view text, std::string_view font, double x, double y, double size);
  void GrayTxt(std::string_view text, std::string_view font, double x, double y, double size);
  // Txt kept inside a column `width` points wide, measured with the font's
  // widths: at its size when it fits; else shrunk, down to kMinCellSize;
  // else over two lines about the baseline (at most kMinCellSize, at least
  // kMinWrappedSize, split where the two come out most even, a separator
  // preferred), the second cut short with "..." when even those are too
  // wide. Whatever the text, nothing reaches past x + width or out of a
  // row of 13 points.
  void TxtIn(std::string_view text, std::string_view font, double x, double y, double size,
             double width);
  // Txt centred on the page by the estimated width.
  void Ctr(std::string_view text, std::string_view font, double y, double size);
  void Line(double x1, double y1, double x2, double y2, double line_width);
  void Rect(double x, double y, double width, double height, double line_width);
  // An empty 7 x 7 check box and a tick.
  void Box(double x, double y);
  void Check(double x, double y);
  // The lines of Wrap, each lowering y by Leading(size); returns the y after
  // the last line.
  double Para(std::string_view text, std::string_view font, double x, double y, double size,
              double width);
  // One row per line of `fields` (FieldLines, or FieldLinesWithoutTrailingPeriod
  // when strip_full_stops), each with `value` ("entspricht" when empty) beside
  // it; font "F2" when empty. Returns the y after the last row.
  double FieldTable(std::string_view fields, std::string_view font, std::string_view value,
                    bool strip_full_stops, double y, double names_x, double values_x, double size,
                    double line_pitch);
  // The centred letterhead.
  void Head(const Pharmacy& pharmacy, std::string_view overline, std::string_view title,
            std::string_view subtitle);
  // The picture fitted into the box (kept in proportion, at its lower-left
  // corner) as an inline image laid onto white; false when nothing is drawn.
  bool PNG(std::string_view png, double x, double y, double max_width, double max_height);
  // Appends an operator text unchanged.
  void Op(std::string op);

  std::vector<std::string> Ops() const { return ops_; }
  // The content stream: prelude, the operators joined by line feeds, "ET",
  // all as WinAnsi bytes.
  std::string Build() const;
  pdfwriter::Page Page() const;

 private:
  Builder() = default;
  double width_ = 595;
  double height_ = 842;
  std::vector<std::string> ops_;
};

// "ET 0.92 0.92 0.92 rg BT /F2 size Tf 0.94 -0.34 0.34 0.94 x y Tm (MUSTER) Tj
// ET 0 0 0 rg BT".
std::string SampleWatermarkOperation(double size, double x, double y);
// The same in F1 and grey 0.94 with the word DEMO.
std::string DemoWatermarkOperationAt(double size, double x, double y);
std::string A4SampleWatermarkOperation();     // 90 at (130, 330)
std::string LabelSampleWatermarkOperation();  // 44 at (90, 40)
std::string DemoWatermarkOperation();         // 82 at (118, 270)

// The smallest size TxtIn shrinks one line to, and the smallest of its two
// lines.
inline constexpr double kMinCellSize = 5;
inline constexpr double kMinWrappedSize = 4;

double EstimateWidth(std::string_view text, double size);
double CenterX(double page_width, std::string_view text, double size);
double Leading(double size);          // size + 2.5
double ProtocolLeading(double size);  // size + 3
std::string Heading(std::string_view custom, std::string_view fallback);

std::vector<std::string> FieldLines(std::string_view text);
std::vector<std::string> FieldLinesWithoutTrailingPeriod(std::string_view text);

// Word wrap to a number of characters per line from the width and size
// (width / (size * 0.5), at least 10; * 0.49 at least 8; * 0.5 at least 6).
// Words are never cut.
std::vector<std::string> Wrap(std::string_view text, double width, double size);
std::vector<std::string> WrapProtocolColumn(std::string_view text, double width, double size);
std::vector<std::string> WrapCell(std::string_view text, double width, double size);
// At most two lines of 48 characters; longer words are cut.
std::vector<std::string> WrapDemoPrescription(std::string_view text);

// A text set into a column by the fonts' widths: at `size` on as few lines
// as it takes; when that is more than `max_lines`, at the largest size down
// to `min_size` that takes no more; when even that is too many, the lines of
// `min_size` with the last cut short by "...". Words wider than the column
// are broken between characters. No line is wider than `width`.
struct FittedLines {
  std::vector<std::string> lines;
  double size = 0;
};
FittedLines FitLines(std::string_view text, std::string_view font, double size, double width,
                     int max_lines, double min_size);

// A zlib stream of the data at level 6 without a preset dictionary.
errs::Result<std::string> Deflate(std::string_view data);

}  // namespace kalvento::documents::page
