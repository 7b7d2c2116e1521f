/*
 * Percent-encodes and decodes URL text byte by byte. ShouldEscape holds the rules on which bytes
 * each Encoding lets stand, and Escape, EscapesToItself, Unescape and ValidEncoded consult it, so
 * changing a case there shifts writing, host checking and the test of already escaped text
 * together. Malformed input comes back as an error value built here, and MakeError wraps such a
 * cause with the operation and the URL it arose from.
 */
#include "internal/platform/urlx/escape.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/format/format.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::urlx {
namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a digit that IsHex accepted; anything else reaches the last line and gives a meaningless
// number. "b" gives 1 + 10 = 11.
int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool IsOneOf(char c, std::string_view chars) { return chars.find(c) != std::string_view::npos; }

// The sub-delimiters of a URL: "!$&'()*+,;=".
bool IsSubDelim(char c) { return IsOneOf(c, "!$&'()*+,;="); }

errs::Error EscapeFault(std::string_view s) {
  return errs::Error(std::make_shared<EscapeError>(std::string(s)));
}

}  // namespace

// Letters and digits are settled first, then the extra bytes of hosts and zones, then the marks
// allowed in every mode, then the reserved bytes mode by mode. A byte that no case names is
// escaped, so "%", blanks, control bytes and non-ASCII bytes give true in every mode.
bool ShouldEscape(unsigned char c, Encoding mode) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  if (mode == Encoding::kHost || mode == Encoding::kZone) {
    // Sub-delimiters of a registered name, ":" of the port, brackets of IPv6
    // literals, and "<", ">", '"', which could not be written escaped.
    if (IsSubDelim(static_cast<char>(c)) || IsOneOf(static_cast<char>(c), ":[]<>\"")) {
      return false;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (mode) {
        case Encoding::kPath:
          // The path is handled as a whole, so only "?" would change its meaning.
          return c == '?';
        case Encoding::kPathSegment:
          // A segment is escaped on its own, so a "/" in its text must not stand as written: it
          // would split the segment in two.
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Encoding::kUserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Encoding::kQueryComponent:
          return true;
        case Encoding::kFragment:
          return false;
        case Encoding::kHost:
        case Encoding::kZone:
          // Only "/", "?" and "@" get here in these modes, as the rest of the group was let
          // through above. They fall to the final true.
          break;
      }
      break;
    default:
      break;
  }
  if (mode == Encoding::kFragment) {
    switch (c) {
      case '!':
      case '(':
      case ')':
      case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

std::string Escape(std::string_view s, Encoding mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (!ShouldEscape(c, mode)) {
      out.push_back(ch);
    } else if (c == ' ' && mode == Encoding::kQueryComponent) {
      out.push_back('+');
    } else {
      out.push_back('%');
      // The high four bits pick the first digit and the low four the second: 0xE9 gives "%E9".
      // Taking the byte as unsigned keeps both indexes within 0 to 15, which a negative char would
      // not.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

bool EscapesToItself(std::string_view s, Encoding mode) {
  return std::none_of(s.begin(), s.end(),
                      [mode](char c) { return ShouldEscape(static_cast<unsigned char>(c), mode); });
}

// Goes over s twice: the first loop checks, the second decodes without checking, so a new rule on
// bad input belongs in the first. Outside hosts and zones, bytes other than "%" pass the check
// whatever they are.
errs::Result<std::string> Unescape(std::string_view s, Encoding mode) {
  const bool host_like = mode == Encoding::kHost || mode == Encoding::kZone;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // The length test comes first so that both digits exist when read: for "%4", i + 2 is 2 and
      // the size is 2, so it fails. substr stops at the end of s, so the error then holds the
      // shorter text.
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return errs::Fail(EscapeFault(s.substr(i, 3)));
      }
      const std::string_view escape = s.substr(i, 3);
      // A host escapes only non-ASCII bytes, and "%25" as the percent sign
      // that opens an IPv6 zone.
      if (mode == Encoding::kHost && Unhex(s[i + 1]) < 8 && escape != "%25") {
        return errs::Fail(EscapeFault(escape));
      }
      if (mode == Encoding::kZone) {
        // A zone may escape any byte it could hold as written, blanks, and
        // non-ASCII bytes (which are written escaped).
        const auto v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
        // "%41" passes, since "A" may stand in a host as written; "%2F" fails, since "/" may not.
        if (escape != "%25" && v != ' ' && v < 0x80 && ShouldEscape(v, Encoding::kHost)) {
          return errs::Fail(EscapeFault(escape));
        }
      }
      i += 3;
      continue;
    }
    // Raw non-ASCII bytes are let through here, although Escape would write them escaped.
    if (host_like && c < 0x80 && ShouldEscape(c, mode)) {
      return errs::Fail(
          errs::Error(std::make_shared<InvalidHostError>(std::string(s.substr(i, 1)))));
    }
    ++i;
  }
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // "%2B" gives 2 << 4 | 11 = 43, a "+" that goes straight to the output and so is not taken
      // for a blank below.
      out.push_back(static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2])));
      i += 2;
    } else if (s[i] == '+' && mode == Encoding::kQueryComponent) {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Looser than EscapesToItself: "(a)" is accepted for a path although Escape would write "%28a%29".
// The digits after "%" are not looked at, so callers still have to run Unescape.
bool ValidEncoded(std::string_view s, Encoding mode) {
  for (char ch : s) {
    // Sub-delimiters, ":" and "@" are path characters; brackets are left
    // alone by browsers; "%" introduces an escape that decodes.
    if (IsSubDelim(ch) || IsOneOf(ch, ":@[]%")) continue;
    if (ShouldEscape(static_cast<unsigned char>(ch), mode)) return false;
  }
  return true;
}

// The query and path pairs differ in blanks and "+": "a b" becomes "a+b" here and "a%20b" in
// PathEscape, and PathUnescape leaves a "+" alone.
std::string QueryEscape(std::string_view s) { return Escape(s, Encoding::kQueryComponent); }
errs::Result<std::string> QueryUnescape(std::string_view s) {
  return Unescape(s, Encoding::kQueryComponent);
}
std::string PathEscape(std::string_view s) { return Escape(s, Encoding::kPathSegment); }
errs::Result<std::string> PathUnescape(std::string_view s) {
  return Unescape(s, Encoding::kPathSegment);
}

std::string EscapeError::Message() const { return "invalid URL escape " + format::Quote(escape_); }

std::string InvalidHostError::Message() const {
  return "invalid character " + format::Quote(text_) + " in host name";
}

Error::Error(std::string op, std::string url, errs::Error cause)
    : op_(std::move(op)), url_(std::move(url)), cause_(std::move(cause)) {}

std::string Error::Message() const {
  return op_ + " " + format::Quote(url_) + ": " + cause_.Message();
}

// The span points at the member itself, so it must not outlive this Error.
std::span<const errs::Error> Error::Causes() const { return {&cause_, 1}; }

errs::Error MakeError(std::string op, std::string url, errs::Error cause) {
  return errs::Error(std::make_shared<Error>(std::move(op), std::move(url), std::move(cause)));
}

}  // namespace kalvento::urlx
