#include "internal/documents/pdfwriter/text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/utf8/utf8.h"

namespace kalvento::documents::pdfwriter {
namespace {

struct Replacement {
  std::string_view from;
  std::string_view to;
};

// In order of precedence: the first entry that matches at a position wins.
constexpr std::array kDelta = {
    Replacement{"\u03949", "Delta-9"},
    Replacement{"\u0394", "Delta"},
};
constexpr std::array kMinimal = {
    Replacement{"\\", "\\\\"},
    Replacement{"(", "\\("},
    Replacement{")", "\\)"},
};
constexpr std::array kTypographic = {
    Replacement{"\u201E", "\""}, Replacement{"\u201C", "\""}, Replacement{"\u201D", "\""},
    Replacement{"\u201A", "'"},  Replacement{"\u2018", "'"},  Replacement{"\u2019", "'"},
    Replacement{"\u2013", "-"},  Replacement{"\u2014", "-"},  Replacement{"\u2026", "..."},
    Replacement{"\u00A0", " "},
};

template <class... Tables>
std::string Replace(std::string_view text, const Tables&... tables) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    const Replacement* hit = nullptr;
    // Only a few lead bytes can start a searched text.
    const unsigned char c = static_cast<unsigned char>(rest.front());
    if (c == '\\' || c == '(' || c == ')' || c >= 0xC2) {
      auto scan = [&](const auto& table) {
        if (hit != nullptr) return;
        for (const Replacement& r : table) {
          if (rest.starts_with(r.from)) {
            hit = &r;
            return;
          }
        }
      };
      (scan(tables), ...);
    }
    if (hit != nullptr) {
      out += hit->to;
      i += hit->from.size();
    } else {
      out += rest.front();
      ++i;
    }
  }
  return out;
}

// WinAnsi bytes 0x80-0x9F of the characters that have one.
std::optional<unsigned char> WinAnsiHigh(char32_t r) {
  switch (r) {
    case 0x20AC:
      return 0x80;
    case 0x201A:
      return 0x82;
    case 0x0192:
      return 0x83;
    case 0x201E:
      return 0x84;
    case 0x2026:
      return 0x85;
    case 0x2020:
      return 0x86;
    case 0x2021:
      return 0x87;
    case 0x02C6:
      return 0x88;
    case 0x2030:
      return 0x89;
    case 0x0160:
      return 0x8A;
    case 0x2039:
      return 0x8B;
    case 0x0152:
      return 0x8C;
    case 0x017D:
      return 0x8E;
    case 0x2018:
      return 0x91;
    case 0x2019:
      return 0x92;
    case 0x201C:
      return 0x93;
    case 0x201D:
      return 0x94;
    case 0x2022:
      return 0x95;
    case 0x2013:
      return 0x96;
    case 0x2014:
      return 0x97;
    case 0x02DC:
      return 0x98;
    case 0x2122:
      return 0x99;
    case 0x0161:
      return 0x9A;
    case 0x203A:
      return 0x9B;
    case 0x0153:
      return 0x9C;
    case 0x017E:
      return 0x9E;
    case 0x0178:
      return 0x9F;
    default:
      return std::nullopt;
  }
}

std::optional<unsigned char> WinAnsiByte(char32_t r) {
  if (r <= 0xFF) return static_cast<unsigned char>(r);
  return WinAnsiHigh(r);
}

// The letter that starts the canonical decomposition of r, when WinAnsi
// holds it.
std::optional<unsigned char> BaseLetter(char32_t r) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || nfd == nullptr) return std::nullopt;
  icu::UnicodeString decomposed;
  if (!nfd->getDecomposition(static_cast<UChar32>(r), decomposed) || decomposed.isEmpty()) {
    return std::nullopt;
  }
  const UChar32 first = decomposed.char32At(0);
  if (!u_isalpha(first)) return std::nullopt;
  return WinAnsiByte(static_cast<char32_t>(first));
}

}  // namespace

std::string Escape(std::string_view text) { return Replace(text, kDelta, kMinimal, kTypographic); }

std::string EscapeWithoutDelta(std::string_view text) {
  return Replace(text, kMinimal, kTypographic);
}

std::string EscapeMinimal(std::string_view text) { return Replace(text, kMinimal); }

std::string EncodeLatin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const utf8::Rune rune = utf8::DecodeRune(text.substr(i));
    i += rune.size;
    const char32_t r = rune.value;
    if (auto b = WinAnsiByte(r)) {
      out += static_cast<char>(*b);
    } else if (r == 0x0394) {
      out += "Delta";
    } else if (auto base = BaseLetter(r)) {
      out += static_cast<char>(*base);
    } else {
      out += r > 0xFFFF ? "??" : "?";
    }
  }
  return out;
}

std::size_t TextLength(std::string_view text) {
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++n;
      ++i;
      continue;
    }
    const utf8::Rune rune = utf8::DecodeRune(text.substr(i));
    i += rune.size;
    n += rune.value > 0xFFFF ? 2 : 1;
  }
  return n;
}

}  // namespace kalvento::documents::pdfwriter
