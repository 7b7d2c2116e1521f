#include "internal/platform/httpx/validators.h"

#include <optional>

namespace kalvento::httpx {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// The bytes an entity tag may hold between its quotes: every visible byte
// but the double quote, and any byte of 0x80 and above.
bool IsTagByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b == 0x21 || (b >= 0x23 && b <= 0x7e) || b >= 0x80;
}

// The opaque part of an entity tag with its quotes ("W/" dropped), or none
// when text is not one.
std::optional<std::string_view> Opaque(std::string_view text) {
  if (text.starts_with("W/")) text.remove_prefix(2);
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  for (char c : text.substr(1, text.size() - 2)) {
    if (!IsTagByte(c)) return std::nullopt;
  }
  return text;
}

}  // namespace

bool NoneMatchNames(std::string_view field, std::string_view etag) {
  const std::optional<std::string_view> want = Opaque(etag);
  if (!want) return false;
  while (!field.empty() && IsSpace(field.front())) field.remove_prefix(1);
  while (!field.empty() && IsSpace(field.back())) field.remove_suffix(1);
  if (field == "*") return true;
  bool named = false;
  bool any = false;
  while (!field.empty()) {
    const char first = field.front();
    if (first == ',' || IsSpace(first)) {
      field.remove_prefix(1);
      continue;
    }
    // A tag ends at its closing quote; a comma inside the quotes is part
    // of it.
    const std::size_t open = field.find('"');
    if (open == std::string_view::npos) return false;
    const std::size_t close = field.find('"', open + 1);
    if (close == std::string_view::npos) return false;
    const std::optional<std::string_view> tag = Opaque(field.substr(0, close + 1));
    if (!tag) return false;
    any = true;
    if (*tag == *want) named = true;
    field.remove_prefix(close + 1);
    while (!field.empty() && IsSpace(field.front())) field.remove_prefix(1);
    if (!field.empty() && field.front() != ',') return false;
  }
  return any && named;
}

}  // namespace kalvento::httpx
