#include "internal/domain/monitoring/url_path.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace kalvento::domain::monitoring {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
bool IsIn(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

bool HasControlByte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

// Every "%" is followed by two hex digits.
bool PercentEscapesWellFormed(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

// Whether a byte must be written as %XX inside a path. "/" ";" "," separate
// segments and stay; of the reserved characters only "?" is escaped.
bool PathNeedsEscape(char c) {
  if (IsAlpha(c) || IsDigit(c) || IsIn(c, "-_.~")) return false;
  if (IsIn(c, "$&+,/:;=?@")) return c == '?';
  return true;
}

// Whether the text can stand as an escaped path as written.
bool ValidEncodedPath(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return IsIn(c, "!$&'()*+,;=:@[]%") || !PathNeedsEscape(c); });
}

std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string EscapePath(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (PathNeedsEscape(c)) {
      const auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool HostByteAllowed(char c) {
  if (static_cast<unsigned char>(c) >= 0x80) return true;
  return IsAlpha(c) || IsDigit(c) || IsIn(c, "-_.~!$&'()*+,;=:[]<>\"");
}

// Host text may use percent escapes only for bytes from 0x80 up, and for
// "%25" (the percent sign of an IPv6 zone).
bool ValidHostText(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
      if (HexValue(s[i + 1]) < 8 && s.substr(i, 3) != "%25") return false;
      i += 2;
    } else if (!HostByteAllowed(s[i])) {
      return false;
    }
  }
  return true;
}

// An IPv6 zone ("%25en0") may escape any byte a host could hold, and blanks.
bool ValidZoneText(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
      const char v = static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      if (s.substr(i, 3) != "%25" && v != ' ' && !HostByteAllowed(v)) return false;
      i += 2;
    } else if (!HostByteAllowed(s[i])) {
      return false;
    }
  }
  return true;
}

// "" or ":" followed by digits only.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port.front() != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), IsDigit);
}

bool ValidHost(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return false;
    if (!ValidOptionalPort(host.substr(close + 1))) return false;
    const std::size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      return ValidHostText(host.substr(0, zone)) &&
             ValidZoneText(host.substr(zone, close - zone)) && ValidHostText(host.substr(close));
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!ValidOptionalPort(host.substr(colon))) return false;
  }
  return ValidHostText(host);
}

bool ValidUserinfo(std::string_view s) {
  const bool chars_ok = std::all_of(s.begin(), s.end(), [](char c) {
    return IsAlpha(c) || IsDigit(c) || IsIn(c, "-._:~!$&'()*+,;=%@");
  });
  return chars_ok && PercentEscapesWellFormed(s);
}

bool ValidAuthority(std::string_view authority) {
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return ValidHost(authority);
  return ValidHost(authority.substr(at + 1)) && ValidUserinfo(authority.substr(0, at));
}

}  // namespace

std::optional<std::string> EscapedReferencePath(std::string_view text) {
  std::string_view rest = text;
  std::string_view fragment;
  if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    rest = text.substr(0, hash);
    fragment = text.substr(hash + 1);
  }
  if (!PercentEscapesWellFormed(fragment)) return std::nullopt;
  if (HasControlByte(rest)) return std::nullopt;

  // A scheme is a letter followed by letters, digits, "+", "-" or "." up to
  // the first ":"; any other character first means there is none.
  bool has_scheme = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || IsIn(c, "+-.")) {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;
      has_scheme = true;
      rest.remove_prefix(i + 1);
    }
    break;
  }

  rest = rest.substr(0, rest.find('?'));

  if (!rest.starts_with('/')) {
    if (has_scheme) return std::string();  // opaque reference: no path
    // A relative path's first segment cannot hold a colon.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) return std::nullopt;
  }

  if ((has_scheme || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (!ValidAuthority(authority)) return std::nullopt;
  }

  if (!PercentEscapesWellFormed(rest)) return std::nullopt;
  const std::string path = Unescape(rest);
  // The path as written when it is a valid escaped form of itself; otherwise
  // the canonical escaping of the decoded path.
  if (EscapePath(path) != rest && ValidEncodedPath(rest)) return std::string(rest);
  if (path == "*") return path;
  return EscapePath(path);
}

}  // namespace kalvento::domain::monitoring
