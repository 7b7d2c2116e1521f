#include "internal/documents/protocol/sheet.h"

#include "internal/documents/page/page.h"
#include "internal/documents/pdfwriter/number.h"
#include "internal/documents/pdfwriter/text.h"
#include "internal/platform/format/format.h"

namespace kalvento::documents::protocol::internal {
namespace {

using pdfwriter::Coord;

std::string TextOp(std::string_view text, std::string_view font, double x, double y, double size) {
  return format::Sprintf("/%s %s Tf 1 0 0 1 %s %s Tm (%s) Tj", font, Coord(size), Coord(x),
                         Coord(y), pdfwriter::EscapeWithoutDelta(text));
}

}  // namespace

void Sheet::Txt(std::string_view text, std::string_view font, double x, double y, double size) {
  ops_.push_back(TextOp(text, font, x, y, size));
}

void Sheet::Line(double x1, double y1, double x2, double y2, double grey) {
  const std::string g = Coord(grey);
  ops_.push_back(format::Sprintf("ET %s %s %s RG %s %s m %s %s l S 0 0 0 RG BT", g, g, g, Coord(x1),
                                 Coord(y1), Coord(x2), Coord(y2)));
}

void Sheet::GrayTxt(std::string_view text, std::string_view font, double x, double y, double size) {
  ops_.push_back("ET 0.55 0.55 0.55 rg BT " + TextOp(text, font, x, y, size) + " ET 0 0 0 rg BT");
}

double Sheet::Para(std::string_view text, double x, double y, double size, double width) {
  const std::vector<std::string> lines = page::WrapProtocolColumn(text, width, size);
  const double pitch = page::ProtocolLeading(size);
  double at = y;
  for (const std::string& line : lines) {
    Txt(line, "F2", x, at, size);
    at -= pitch;
  }
  return at;
}

void Sheet::Rule(double x, double value_x, double y) {
  // Rows of the left column end at the column gap, those of the right one at
  // the page's right edge.
  const double end = value_x == 162 ? x + 255 : x + 240;
  Line(x, y - 6, end, y - 6, 0.8);
}

double Sheet::Kv(std::string_view label, std::string_view value, bool bold, double x,
                 double value_x, double y) {
  Txt(label, "F1", x, y, 8.5);
  Txt(value, bold ? "F1" : "F2", value_x, y, 9);
  Rule(x, value_x, y);
  return y - 19;
}

double Sheet::KvWrapped(std::string_view label, std::string_view value, double x, double value_x,
                        double y, double width) {
  Txt(label, "F1", x, y, 8.5);
  std::vector<std::string> lines = page::WrapProtocolColumn(value, width, 9);
  if (lines.empty()) lines.push_back("–");
  double last = y;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    last = y - 11 * static_cast<double>(i);
    Txt(lines[i], "F2", value_x, last, 9);
  }
  Rule(x, value_x, last);
  return last - 19;
}

std::string Sheet::Build() const {
  std::string s = "0 0 0 RG 0.8 w\nBT\n";
  for (std::size_t i = 0; i < ops_.size(); ++i) {
    if (i > 0) s += '\n';
    s += ops_[i];
  }
  s += "\nET";
  return pdfwriter::EncodeLatin1(s);
}

}  // namespace kalvento::documents::protocol::internal
