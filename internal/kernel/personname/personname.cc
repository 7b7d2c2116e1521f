#include "internal/kernel/personname/personname.h"

#include <string_view>

#include "internal/platform/textfold/textfold.h"

namespace kalvento::personname {
namespace {

struct Letter {
  char32_t from;
  std::string_view to;
};

// Precomposed letters and their unaccented spelling; lower case only, since
// the text is lower-cased first.
constexpr Letter kLetters[] = {
    {U'\u00E0', "a"}, {U'\u00E1', "a"},  {U'\u00E2', "a"}, {U'\u00E3', "a"}, {U'\u00E4', "a"},
    {U'\u00E5', "a"}, {U'\u0101', "a"},  {U'\u0103', "a"}, {U'\u0105', "a"}, {U'\u00E6', "ae"},
    {U'\u00E7', "c"}, {U'\u0107', "c"},  {U'\u010D', "c"}, {U'\u00F0', "d"}, {U'\u010F', "d"},
    {U'\u0111', "d"}, {U'\u00E8', "e"},  {U'\u00E9', "e"}, {U'\u00EA', "e"}, {U'\u00EB', "e"},
    {U'\u0113', "e"}, {U'\u0117', "e"},  {U'\u0119', "e"}, {U'\u011B', "e"}, {U'\u00EC', "i"},
    {U'\u00ED', "i"}, {U'\u00EE', "i"},  {U'\u00EF', "i"}, {U'\u012B', "i"}, {U'\u012F', "i"},
    {U'\u013A', "l"}, {U'\u013E', "l"},  {U'\u0142', "l"}, {U'\u00F1', "n"}, {U'\u0144', "n"},
    {U'\u0148', "n"}, {U'\u00F2', "o"},  {U'\u00F3', "o"}, {U'\u00F4', "o"}, {U'\u00F5', "o"},
    {U'\u00F6', "o"}, {U'\u00F8', "o"},  {U'\u014D', "o"}, {U'\u0151', "o"}, {U'\u0155', "r"},
    {U'\u0159', "r"}, {U'\u015B', "s"},  {U'\u015F', "s"}, {U'\u0161', "s"}, {U'\u0163', "t"},
    {U'\u0165', "t"}, {U'\u00FE', "th"}, {U'\u00F9', "u"}, {U'\u00FA', "u"}, {U'\u00FB', "u"},
    {U'\u00FC', "u"}, {U'\u016B', "u"},  {U'\u016F', "u"}, {U'\u0171', "u"}, {U'\u00FD', "y"},
    {U'\u00FF', "y"}, {U'\u017A', "z"},  {U'\u017C', "z"}, {U'\u017E', "z"},
};

const Letter* FindLetter(char32_t value) {
  for (const Letter& letter : kLetters) {
    if (letter.from == value) return &letter;
  }
  return nullptr;
}

}  // namespace

std::string Fold(std::string_view text) {
  const std::string lower = textfold::Lower(text);
  std::string folded;
  folded.reserve(lower.size());
  for (std::size_t pos = 0; pos < lower.size();) {
    const textfold::Rune r = textfold::DecodeRune(lower, pos);
    const std::string_view raw = std::string_view(lower).substr(pos, r.size);
    pos += r.size;
    if (!r.valid) {
      folded.append(raw);
    } else if (r.value == U'\u00DF') {
      folded.append("ss");
    } else if (textfold::IsNonspacingMark(r.value)) {
      continue;
    } else if (const Letter* letter = FindLetter(r.value)) {
      folded.append(letter->to);
    } else {
      folded.append(raw);
    }
  }
  std::string key;
  key.reserve(folded.size());
  for (std::string_view field : textfold::Fields(folded)) {
    if (!key.empty()) key.push_back(' ');
    key.append(field);
  }
  return key;
}

}  // namespace kalvento::personname
