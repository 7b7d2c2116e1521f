#include "internal/platform/textfold/textfold.h"

#include <unicode/uchar.h>

namespace kalvento::textfold {
namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

template <class Map>
std::string MapRunes(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Rune r = DecodeRune(text, pos);
    if (r.valid) {
      AppendRune(out, map(r.value));
    } else {
      out.push_back(text[pos]);
    }
    pos += r.size;
  }
  return out;
}

}  // namespace

Rune DecodeRune(std::string_view text, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  const Rune bad{b0, 1, false};
  if (b0 < 0x80) return Rune{b0, 1, true};
  std::size_t size = 0;
  char32_t value = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2, value = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3, value = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    return bad;
  }
  if (pos + size > text.size()) return bad;
  for (std::size_t i = 1; i < size; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if (!IsContinuation(b)) return bad;
    value = (value << 6) | (b & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return bad;
  return Rune{value, size, true};
}

void AppendRune(std::string& out, char32_t v) {
  if (v < 0x80) {
    out.push_back(static_cast<char>(v));
  } else if (v < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (v >> 6)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  } else if (v < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (v >> 12)));
    out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (v >> 18)));
    out.push_back(static_cast<char>(0x80 | ((v >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
  }
}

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
