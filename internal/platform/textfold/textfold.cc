#include "internal/platform/textfold/textfold.h"

#include <unicode/uchar.h>

namespace kalvento::textfold {
namespace {

template <class Map>
std::string MapRunes(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Rune r = DecodeRune(text, pos);
    if (r.valid) {
      utf8::AppendRune(out, map(r.value));
    } else {
      out.push_back(text[pos]);
    }
    pos += r.size;
  }
  return out;
}

}  // namespace

std::string Lower(std::string_view text) {
  return MapRunes(text, [](char32_t v) { return static_cast<char32_t>(u_tolower(v)); });
}

std::string Upper(std::string_view text) {
  return MapRunes(text, [](char32_t v) { return static_cast<char32_t>(u_toupper(v)); });
}

bool IsSpace(char32_t value) { return u_isUWhiteSpace(static_cast<UChar32>(value)); }

bool IsNonspacingMark(char32_t value) {
  return u_charType(static_cast<UChar32>(value)) == U_NON_SPACING_MARK;
}

std::string_view TrimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Rune r = DecodeRune(text, begin);
    if (!r.valid || !IsSpace(r.value)) break;
    begin += r.size;
  }
  // Scan forward so that malformed bytes never end up split from their
  // neighbours; the end is after the last character that is not a space.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    const Rune r = DecodeRune(text, pos);
    pos += r.size;
    if (!r.valid || !IsSpace(r.value)) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  bool in_field = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const Rune r = DecodeRune(text, pos);
    const bool space = r.valid && IsSpace(r.value);
    if (space && in_field) {
      fields.push_back(text.substr(start, pos - start));
      in_field = false;
    } else if (!space && !in_field) {
      start = pos;
      in_field = true;
    }
    pos += r.size;
  }
  if (in_field) fields.push_back(text.substr(start));
  return fields;
}

std::string_view Prefix(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) pos += DecodeRune(text, pos).size;
  return text.substr(0, pos);
}

}  // namespace kalvento::textfold
