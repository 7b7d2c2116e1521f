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

std::string Fold(std::string_view text) {
  return MapRunes(text, [](char32_t v) {
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(v), U_FOLD_CASE_DEFAULT));
  });
}

bool EqualFold(std::string_view a, std::string_view b) { return Fold(a) == Fold(b); }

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
  // From the back, one character at a time, so that the cost follows the
  // trailing spaces and not the length of the text (documents of many
  // kilobytes are trimmed only to look at their first character). A
  // well-formed character that ends the text starts at a lead byte, which no
  // earlier character covers (an invalid byte stands alone), so this splits
  // the text where reading from the front does.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const Rune r = DecodeRune(text.substr(0, end), start);
    if (!r.valid || start + r.size != end || !IsSpace(r.value)) break;
    end = start;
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
