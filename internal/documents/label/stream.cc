#include "internal/documents/label/stream.h"

#include "internal/documents/page/page.h"
#include "internal/documents/pdfwriter/number.h"
#include "internal/documents/pdfwriter/text.h"

namespace kalvento::documents::label {

void Stream::Txt(std::string_view text, std::string_view font, double size, double x, double y) {
  std::string op = "/";
  op += font;
  op += ' ';
  op += pdfwriter::Coord(size);
  op += " Tf 1 0 0 1 ";
  op += pdfwriter::Coord(x);
  op += ' ';
  op += pdfwriter::Coord(y);
  op += " Tm (";
  op += escape_(text);
  op += ") Tj";
  text_ops_.push_back(std::move(op));
}

double Stream::TxtFit(std::string_view text, std::string_view font, double size, double x, double y,
                      double width, int max_lines, double min_size, double step) {
  if (text.empty()) {
    Txt(text, font, size, x, y);
    return y;
  }
  const page::FittedLines fitted = page::FitLines(text, font, size, width, max_lines, min_size);
  double at = y;
  for (std::size_t i = 0; i < fitted.lines.size(); ++i) {
    at = y - step * static_cast<double>(i);
    Txt(fitted.lines[i], font, fitted.size, x, at);
  }
  return at;
}

void Stream::Graphics(std::vector<std::string> ops) {
  graphics_ops_.insert(graphics_ops_.end(), std::make_move_iterator(ops.begin()),
                       std::make_move_iterator(ops.end()));
}

std::string Stream::Build(std::string_view placement) const {
  std::string out;
  if (!placement.empty()) {
    out += placement;
    out += '\n';
  }
  out += "BT\n";
  for (std::size_t i = 0; i < text_ops_.size(); ++i) {
    if (i > 0) out += '\n';
    out += text_ops_[i];
  }
  out += '\n';
  for (std::size_t i = 0; i < graphics_ops_.size(); ++i) {
    if (i > 0) out += '\n';
    out += graphics_ops_[i];
  }
  out += "\nET";
  return pdfwriter::EncodeLatin1(out);
}

}  // namespace kalvento::documents::label
