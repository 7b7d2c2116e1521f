#include "internal/documents/label/shared.h"

#include <cmath>
#include <string>
#include <variant>

#include "internal/documents/label/label.h"
#include "internal/platform/format/format.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::documents::label {

namespace {

// The plain text form of a value that is no number.
struct PlainText {
  std::string operator()(std::monostate) const { return ""; }
  std::string operator()(const std::string& v) const { return v; }
  std::string operator()(const std::string* v) const { return v != nullptr ? *v : "<nil>"; }
  std::string operator()(const std::int64_t* v) const {
    return v != nullptr ? std::to_string(*v) : "<nil>";
  }
  std::string operator()(const double* v) const {
    return v != nullptr ? format::Sprintf("%v", *v) : "<nil>";
  }
  std::string operator()(bool v) const { return v ? "true" : "false"; }
  template <class T>
  std::string operator()(T v) const {
    return format::Sprintf("%v", v);
  }
};

}  // namespace

std::string FormatGrams(const pdfwriter::Value& value) {
  std::string number = pdfwriter::FormatNumber(value);
  if (number != "\u2013") return number;
  return std::visit(PlainText{}, value);
}

std::string Truncate(std::string_view text, std::size_t n) {
  return std::string(textfold::Prefix(text, n));
}

std::string Pharmacy::LogoLine() const {
  if (!logo_text.empty()) return logo_text;
  if (!official_name.empty()) return official_name;
  std::string_view n = name;
  n = n.substr(0, n.find('('));
  return Truncate(textfold::TrimSpace(n), 18);
}

}  // namespace kalvento::documents::label
