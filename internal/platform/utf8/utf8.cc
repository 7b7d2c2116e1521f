/*
 * Decodes UTF-8 one character at a time and builds the other text functions on that single step.
 * The counting, checking and repairing loops cut the decoded size off the front of the text until
 * it is empty, so they share one notion of an invalid byte. Encoding goes the other way and
 * substitutes U+FFFD for what it cannot write. Printability is decided from ICU's character
 * categories.
 */
#include "internal/platform/utf8/utf8.h"

#include <unicode/uchar.h>

#include <cstdint>

namespace kalvento::utf8 {
namespace {

bool InRange(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

}  // namespace

// The lead byte selects the length, and each continuation byte adds six bits. E2 82 AC gives
// 0x2000 | 0x80 | 0x2C = U+20AC.
Rune DecodeRune(std::string_view text) {
  // Size 0 makes no progress, so a loop over text must stop on empty text before it decodes.
  if (text.empty()) return {};
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1, true};
  // A missing byte reads as 0, which is never a continuation byte.
  auto at = [&](std::size_t i) -> unsigned char {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
  };
  // Only one byte is taken on failure, so the bytes after it are looked at afresh: E2 82 41 reads
  // as two invalid bytes and then "A".
  constexpr Rune kInvalid{kRuneError, 1, false};
  // The ranges of the second byte exclude overlong forms (after E0 and F0),
  // surrogates (after ED) and values above U+10FFFF (after F4).
  if (InRange(b0, 0xC2, 0xDF)) {
    const unsigned char b1 = at(1);
    if (!InRange(b1, 0x80, 0xBF)) return kInvalid;
    return {static_cast<char32_t>((b0 & 0x1F) << 6 | (b1 & 0x3F)), 2, true};
  }
  if (InRange(b0, 0xE0, 0xEF)) {
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    const unsigned char b1 = at(1);
    const unsigned char b2 = at(2);
    if (!InRange(b1, lo, hi) || !InRange(b2, 0x80, 0xBF)) return kInvalid;
    return {static_cast<char32_t>((b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F)), 3, true};
  }
  if (InRange(b0, 0xF0, 0xF4)) {
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    const unsigned char b1 = at(1);
    const unsigned char b2 = at(2);
    const unsigned char b3 = at(3);
    if (!InRange(b1, lo, hi) || !InRange(b2, 0x80, 0xBF) || !InRange(b3, 0x80, 0xBF)) {
      return kInvalid;
    }
    return {static_cast<char32_t>((b0 & 0x07) << 18 | (b1 & 0x3F) << 12 | (b2 & 0x3F) << 6 |
                                  (b3 & 0x3F)),
            4, true};
  }
  // Bytes 80 to C1 and F5 to FF end up here, as they cannot begin a well-formed sequence.
  return kInvalid;
}

// U+1F600 takes the last branch and becomes F0 9F 98 80.
void AppendRune(std::string& out, char32_t r) {
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::size_t RuneCount(std::string_view text) {
  std::size_t n = 0;
  while (!text.empty()) {
    text.remove_prefix(DecodeRune(text).size);
    ++n;
  }
  return n;
}

std::size_t UTF16Len(std::string_view text) {
  std::size_t n = 0;
  while (!text.empty()) {
    const Rune r = DecodeRune(text);
    // The conditional binds looser than the comparison, so the whole choice of 2 or 1 is added.
    n += r.valid && r.value > 0xFFFF ? 2 : 1;
    text.remove_prefix(r.size);
  }
  return n;
}

bool Valid(std::string_view text) {
  while (!text.empty()) {
    const Rune r = DecodeRune(text);
    if (!r.valid) return false;
    text.remove_prefix(r.size);
  }
  return true;
}

std::string ToValid(std::string_view text) {
  std::string out;
  // A lower bound only: each replaced byte grows from one byte to three.
  out.reserve(text.size());
  while (!text.empty()) {
    const Rune r = DecodeRune(text);
    if (r.valid) {
      out.append(text.substr(0, r.size));
    } else {
      AppendRune(out, kRuneError);
    }
    text.remove_prefix(r.size);
  }
  return out;
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  // Must come before the cast to ICU's signed type below.
  if (r > kMaxRune) return false;
  // Separators and control, format, surrogate, private-use and unassigned categories are left out,
  // so U+00A0 is not printable although the ASCII space is.
  constexpr std::uint32_t kPrintable =
      U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return (U_MASK(u_charType(static_cast<UChar32>(r))) & kPrintable) != 0;
}

}  // namespace kalvento::utf8
