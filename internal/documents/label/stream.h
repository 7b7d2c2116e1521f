#pragma once

// The text-drawing state of one label page: text operators, graphics
// operators and the escape function every text passes through.

#include <string>
#include <string_view>
#include <vector>

namespace kalvento::documents::label {

class Stream {
 public:
  using EscapeFunc = std::string (*)(std::string_view);
  explicit Stream(EscapeFunc escape) : escape_(escape) {}

  // "/font size Tf 1 0 0 1 x y Tm (text) Tj".
  void Txt(std::string_view text, std::string_view font, double size, double x, double y);
  // The text kept inside a column `width` points wide (page::FitLines), its
  // lines `step` apart from y down; the baseline of the last line.
  double TxtFit(std::string_view text, std::string_view font, double size, double x, double y,
                double width, int max_lines, double min_size, double step);
  void Op(std::string op) { text_ops_.push_back(std::move(op)); }
  void Graphics(std::vector<std::string> ops);
  // The placement operator (if any), "BT", the text operators, the graphics
  // operators and "ET", as WinAnsi bytes.
  std::string Build(std::string_view placement) const;

 private:
  EscapeFunc escape_;
  std::vector<std::string> text_ops_;
  std::vector<std::string> graphics_ops_;
};

}  // namespace kalvento::documents::label
