#include "internal/documents/extract/layout.h"

#include "internal/documents/pdfwriter/date.h"
#include "internal/documents/pdfwriter/number.h"
#include "internal/documents/pdfwriter/pdfwriter.h"

namespace kalvento::documents::extract {

std::string Printed::Date(std::string_view text) const {
  return pdfwriter::FormatDateIn(text, zone);
}

std::string Printed::OrDash(std::string_view text) const {
  return std::string(text.empty() ? kDash : text);
}

std::string Printed::Content(std::string_view thc_prefix) const {
  if (!run.target_content.empty()) return run.target_content;
  return std::string(thc_prefix) + (run.thc.empty() ? "?" : run.thc) + " % / CBD " +
         (run.cbd.empty() ? "?" : run.cbd) + " %";
}

std::string Printed::Factor() const {
  return run.correction_factor ? pdfwriter::FormatNumber(*run.correction_factor)
                               : std::string(12, '_');
}

// A value fills its space up to the next label or the right margin, shrunk
// or over two lines when it is longer, never past it.
void Field(page::Builder& b, const FieldColumns& at, double y, std::string_view label,
           std::string_view value, std::string_view second_label, std::string_view second_value) {
  constexpr double kRight = 545;
  constexpr double kGap = 6;
  b.Txt(label, "F1", at.label_x, y, 8.5);
  const double end = second_label.empty() ? kRight : at.second_label_x - kGap;
  b.TxtIn(value, "F2", at.value_x, y, 9, end - at.value_x);
  if (second_label.empty()) return;
  b.Txt(second_label, "F1", at.second_label_x, y, 8.5);
  b.TxtIn(second_value, "F2", at.second_value_x, y, 9, kRight - at.second_value_x);
}

std::string AssembleBuilders(const std::vector<page::Builder>& pages) {
  std::vector<pdfwriter::Page> out;
  out.reserve(pages.size());
  for (const page::Builder& b : pages) out.push_back(b.Page());
  return pdfwriter::AssemblePages(out);
}

}  // namespace kalvento::documents::extract
