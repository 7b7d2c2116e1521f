#pragma once

// The protocol's own drawing surface: operator texts inside one text object,
// with the protocol's rows (a label, a value and a grey rule) and paragraphs
// wrapped by the protocol column rule. Texts keep "Δ" (no delta spelling).

#include <string>
#include <string_view>
#include <vector>

namespace kalvento::documents::protocol::internal {

class Sheet {
 public:
  void Txt(std::string_view text, std::string_view font, double x, double y, double size);
  // A stroke in the grey level (0 black) at the sheet's width of 0.8.
  void Line(double x1, double y1, double x2, double y2, double grey);
  void GrayTxt(std::string_view text, std::string_view font, double x, double y, double size);
  // F2 lines, each ProtocolLeading lower; the position below the last line.
  double Para(std::string_view text, double x, double y, double size, double width);
  // Label F1 8.5, value size 9 beside it, grey rule 6 below; y - 19.
  double Kv(std::string_view label, std::string_view value, bool bold, double x, double value_x,
            double y);
  // Kv with the value wrapped for the width, lines 11 apart.
  double KvWrapped(std::string_view label, std::string_view value, double x, double value_x,
                   double y, double width);
  void Op(std::string op) { ops_.push_back(std::move(op)); }
  const std::vector<std::string>& Ops() const { return ops_; }
  // The content stream as WinAnsi bytes.
  std::string Build() const;

 private:
  void Rule(double x, double value_x, double y);
  std::vector<std::string> ops_;
};

}  // namespace kalvento::documents::protocol::internal
