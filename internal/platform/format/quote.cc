/*
 * Writes texts and single characters as quoted literals with escapes. Quote and QuoteASCII wrap
 * AppendQuoted, which decodes the text character by character and passes each valid one to
 * AppendEscapedRune; AppendQuotedRune does the same for one character in single quotes.
 * CanBackquote tells whether a text can stand between backquotes instead.
 */
#include <string>
#include <string_view>

#include "internal/platform/format/conv.h"
#include "internal/platform/format/escape.h"
#include "internal/platform/format/format.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::format {
namespace {

void AppendEscapedRune(std::string& out, char32_t r, char quote, bool ascii_only) {
  // Just the enclosing quote is escaped, so a double quote inside single quotes stays plain.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (ascii_only) {
    if (r < 0x80 && utf8::IsPrint(r)) {
      out += static_cast<char>(r);
      return;
    }
  } else if (utf8::IsPrint(r)) {
    utf8::AppendRune(out, r);
    return;
  }
  // Quoted texts add the bell and the vertical tab to the shared escapes.
  if (r == '\a' || r == '\v') {
    out += r == '\a' ? "\\a" : "\\v";
    return;
  }
  if (const std::string_view escape = ControlEscape(r); !escape.empty()) {
    out += escape;
    return;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    AppendHexDigits(out, r, 2);
    return;
  }
  if (!utf8::ValidRune(r)) r = utf8::kRuneError;
  if (r < 0x10000) {
    out += "\\u";
    AppendHexDigits(out, r, 4);
  } else {
    out += "\\U";
    AppendHexDigits(out, r, 8);
  }
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view text, bool ascii_only) {
  out += '"';
  while (!text.empty()) {
    const utf8::Rune r = utf8::DecodeRune(text);
    if (r.valid) {
      AppendEscapedRune(out, r.value, '"', ascii_only);
    } else {
      // An invalid byte is shown as itself, so \xff does not turn into U+FFFD and its value stays
      // readable.
      out += "\\x";
      AppendHexDigits(out, static_cast<unsigned char>(text[0]), 2);
    }
    text.remove_prefix(r.size);
  }
  out += '"';
}

void AppendQuotedRune(std::string& out, char32_t r, bool ascii_only) {
  if (!utf8::ValidRune(r)) r = utf8::kRuneError;
  out += '\'';
  AppendEscapedRune(out, r, '\'', ascii_only);
  out += '\'';
}

std::string QuoteRuneASCII(char32_t r) {
  std::string out;
  AppendQuotedRune(out, r, true);
  return out;
}

// Nothing can be escaped between backquotes, so a single invalid byte, backquote or control
// character other than tab rules them out.
bool CanBackquote(std::string_view text) {
  while (!text.empty()) {
    const utf8::Rune r = utf8::DecodeRune(text);
    text.remove_prefix(r.size);
    if (!r.valid || r.value == 0xFEFF) return false;
    if ((r.value < ' ' && r.value != '\t') || r.value == '`' || r.value == 0x7F) return false;
  }
  return true;
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendQuoted(out, text, false);
  return out;
}

std::string QuoteASCII(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendQuoted(out, text, true);
  return out;
}

}  // namespace kalvento::format
