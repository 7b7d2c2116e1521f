/*
 * Reduces text to a plain form in which common spellings of a name become the same bytes. The
 * steps run in a fixed order: compatibility folding, lower case, German spellings, removal of
 * diacritics, then spaces. The text is decoded to code points once at the start and encoded back
 * to UTF-8 in the last step. Each step relies on the ones before it, so reordering them changes
 * results.
 */
#include "internal/kernel/crypto/normalize.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <string>

#include "internal/platform/utf8/utf8.h"

namespace kalvento::crypto {
namespace {

constexpr char32_t kSpace = U' ';
constexpr char32_t kCombiningDiaeresis = 0x0308;

bool IsASCII(char32_t c) { return c < 0x80; }
bool IsASCIILetter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// Base letters of the three Latin ranges (Latin-1 lower half, Latin
// Extended-A, Latin Extended Additional); 0 where a code point has none.
class BaseLetters {
 public:
  BaseLetters() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    for (const Range& r : kRanges) {
      // The loop takes the first code point of the canonical decomposition: U+00E9 splits into "e"
      // and an acute accent and gets 'e'. OR with 0x20 lowers capitals, so U+0100 gets 'a'.
      for (char32_t c = r.first; c <= r.last; ++c) {
        icu::UnicodeString decomposition;
        if (U_SUCCESS(status) && nfd->getDecomposition(static_cast<UChar32>(c), decomposition) &&
            decomposition.length() > 0) {
          char32_t head = static_cast<char32_t>(decomposition.char32At(0));
          if (IsASCIILetter(head)) Set(c, static_cast<char>(head | 0x20));
        }
      }
    }
    // Letters with a stroke, hook or other feature that Unicode does not
    // decompose, but that readers still match with the plain letter.
    static constexpr struct {
      char32_t c;
      char base;
    } kExtra[] = {
        {0x00F0, 'd'}, {0x00F8, 'o'}, {0x0110, 'd'}, {0x0111, 'd'}, {0x0126, 'h'}, {0x0127, 'h'},
        {0x0131, 'i'}, {0x0138, 'k'}, {0x013F, 'l'}, {0x0140, 'l'}, {0x0141, 'l'}, {0x0142, 'l'},
        {0x0149, 'n'}, {0x014A, 'n'}, {0x014B, 'n'}, {0x0166, 't'}, {0x0167, 't'}, {0x017F, 's'},
        {0x1E9A, 'a'}, {0x1E9B, 's'}, {0x1E9C, 's'}, {0x1E9D, 's'}, {0x1E9F, 'd'}, {0x1EFC, 'v'},
        {0x1EFD, 'v'}, {0x1EFE, 'y'}, {0x1EFF, 'y'},
    };
    for (const auto& e : kExtra) Set(e.c, e.base);
  }

  // The base letter of c, or 0 when c is outside the ranges or has no entry.
  char Get(char32_t c) const {
    std::size_t offset = 0;
    // The ranges lie one after another in the table. For U+0142 the first range adds 0x20 and the
    // second contributes 0x42, which gives index 0x62.
    for (const Range& r : kRanges) {
      if (c >= r.first && c <= r.last) return table_[offset + (c - r.first)];
      offset += r.last - r.first + 1;
    }
    return 0;
  }

 private:
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kRanges[] = {{0x00E0, 0x00FF}, {0x0100, 0x017F}, {0x1E00, 0x1EFF}};
  // Must equal the summed lengths of kRanges, 32 + 128 + 256 = 416, or the offsets run past the
  // table.
  static constexpr std::size_t kSize = 0x20 + 0x80 + 0x100;

  void Set(char32_t c, char base) {
    std::size_t offset = 0;
    for (const Range& r : kRanges) {
      if (c >= r.first && c <= r.last) {
        table_[offset + (c - r.first)] = base;
        return;
      }
      offset += r.last - r.first + 1;
    }
  }

  std::array<char, kSize> table_{};
};

const BaseLetters& BaseLetterTable() {
  // Built on first use. C++ makes this initialisation thread-safe, and the table is only read
  // afterwards.
  static const BaseLetters table;
  return table;
}

// Accented letters outside the three ranges that Romanian, Vietnamese and
// pinyin names use.
char FurtherLetter(char32_t c) {
  switch (c) {
    case 0x01A1:
      return 'o';
    case 0x01B0:
      return 'u';
    case 0x01CE:
      return 'a';
    case 0x01D0:
      return 'i';
    case 0x01D2:
      return 'o';
    case 0x01D4:
      return 'u';
    case 0x0219:
      return 's';
    case 0x021B:
      return 't';
    default:
      return 0;
  }
}

// Handles characters that become several letters, which the one-letter table cannot hold. It runs
// before lower-casing, so the capital U+0132 is listed as well.
const char* Ligature(char32_t c) {
  switch (c) {
    case 0xFB00:
      return "ff";
    case 0xFB01:
      return "fi";
    case 0xFB02:
      return "fl";
    case 0xFB03:
      return "ffi";
    case 0xFB04:
      return "ffl";
    case 0xFB05:
    case 0xFB06:
      return "st";
    case 0x0132:
    case 0x0133:
      return "ij";
    default:
      return nullptr;
  }
}

// The German spelling of a letter, for the letters with an umlaut (and ß)
// and for the plain vowels that a combining diaeresis turns into one.
const char* German(char32_t c, bool before_diaeresis) {
  switch (c) {
    case 0x00E4:
      return "ae";
    case 0x00F6:
      return "oe";
    case 0x00FC:
      return "ue";
    case 0x00DF:
      return "ss";
    case U'a':
      return before_diaeresis ? "ae" : nullptr;
    case U'o':
      return before_diaeresis ? "oe" : nullptr;
    case U'u':
      return before_diaeresis ? "ue" : nullptr;
    default:
      return nullptr;
  }
}

void AppendASCII(std::u32string& out, const char* letters) {
  for (; *letters != '\0'; ++letters) out.push_back(static_cast<char32_t>(*letters));
}

bool InMask(char32_t c, std::uint32_t mask) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & mask) != 0;
}

std::u32string FoldCompatibility(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    utf8::Rune r = utf8::DecodeRune(text.substr(pos));
    pos += r.size;
    char32_t c = r.value;
    // White space has to be tested before the control mask: tab and newline belong to both, and
    // dropping them would join two words.
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      out.push_back(kSpace);
    } else if (InMask(c, U_GC_C_MASK)) {
      // dropped
    } else if (c >= 0xFF01 && c <= 0xFF5E) {
      // Full-width forms sit at a fixed distance from ASCII: U+FF21 minus 0xFEE0 is 0x41, 'A'.
      out.push_back(c - 0xFEE0);
    } else if (const char* letters = Ligature(c)) {
      AppendASCII(out, letters);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void LowerCase(std::u32string& text) {
  for (char32_t& c : text) c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

std::u32string FoldGerman(const std::u32string& text) {
  std::u32string out;
  out.reserve(text.size() + text.size() / 4);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Looks one code point ahead so that "u" followed by U+0308 gives "ue", just like the single
    // character U+00FC. The mark is then skipped together with its vowel.
    bool before_diaeresis = i + 1 < text.size() && text[i + 1] == kCombiningDiaeresis;
    if (const char* spelled = German(text[i], before_diaeresis)) {
      AppendASCII(out, spelled);
      if (before_diaeresis) ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::u32string StripDiacritics(const std::u32string& text) {
  const BaseLetters& bases = BaseLetterTable();
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    // ASCII passes straight through. Other characters lose combining marks first, then æ and œ
    // become two letters, and the tables are asked last.
    if (IsASCII(c)) {
      out.push_back(c);
    } else if (InMask(c, U_GC_MN_MASK | U_GC_ME_MASK)) {
      // dropped
    } else if (c == 0x00E6) {
      AppendASCII(out, "ae");
    } else if (c == 0x0153) {
      AppendASCII(out, "oe");
    } else if (char base = bases.Get(c)) {
      out.push_back(static_cast<char32_t>(base));
    } else if (char letter = FurtherLetter(c)) {
      out.push_back(static_cast<char32_t>(letter));
    } else {
      // Characters with no entry, such as Cyrillic or Greek letters, are kept and not dropped.
      out.push_back(c);
    }
  }
  return out;
}

std::string CollapseSpaces(const std::u32string& text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (char32_t c : text) {
    if (c == kSpace) {
      // A space is only remembered here and written before the next character. Leading and
      // trailing spaces vanish and runs shrink to one: "  a  b " gives "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    utf8::AppendRune(out, c);
  }
  return out;
}

}  // namespace

std::string Normalize(std::string_view text) {
  std::u32string folded = FoldCompatibility(text);
  LowerCase(folded);
  // German spellings must come before the diacritics are stripped, or "ü" would end as "u". As it
  // stands, "Müller" and "Mueller" both give "mueller", while "Muller" stays "muller".
  return CollapseSpaces(StripDiacritics(FoldGerman(folded)));
}

}  // namespace kalvento::crypto
