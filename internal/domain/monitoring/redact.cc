#include "internal/domain/monitoring/redact.h"

#include <string>
#include <string_view>

#include "internal/platform/textfold/textfold.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::domain::monitoring {

std::string RedactMethod(std::string_view method) {
  const std::string upper = textfold::Upper(textfold::TrimSpace(method));
  return std::string(textfold::Prefix(upper, kMaxMethodChars));
}

std::string RedactPath(std::string_view path) {
  const std::string_view trimmed = textfold::TrimSpace(path);
  // Only the escaped path of a URL reference is kept; text that is no URL
  // reference is cut before its query or fragment instead.
  if (const auto url = urlx::Parse(trimmed)) {
    return std::string(textfold::Prefix(url->EscapedPath(), kMaxPathChars));
  }
  std::string_view cut = trimmed.substr(0, trimmed.find('?'));
  cut = cut.substr(0, cut.find('#'));
  // The ring is read on screens and in logs: control bytes are kept as
  // their escapes, never raw.
  std::string printable;
  for (const char c : textfold::Prefix(cut, kMaxPathChars)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      printable += '%';
      printable += kHex[byte >> 4];
      printable += kHex[byte & 0xF];
    } else {
      printable += c;
    }
  }
  return printable;
}

bool IsCode(std::string_view code) {
  if (code.empty() || code.size() > kMaxCodeBytes) return false;
  bool has_dot = false;
  bool part_start = true;
  for (char c : code) {
    if (c == '.') {
      if (part_start) return false;  // leading dot or two dots in a row
      has_dot = true;
      part_start = true;
      continue;
    }
    const bool letter = c >= 'a' && c <= 'z';
    const bool digit_or_underscore = (c >= '0' && c <= '9') || c == '_';
    if (!letter && !digit_or_underscore) return false;
    if (part_start && !letter) return false;
    part_start = false;
  }
  return has_dot && !part_start;
}

}  // namespace kalvento::domain::monitoring
