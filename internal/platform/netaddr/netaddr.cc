#include "internal/platform/netaddr/netaddr.h"

#include <cstdio>

namespace kalvento::netaddr {
namespace {

constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The loop runs one step past the end, so the last field is closed by the same branch that handles
// a dot. An empty field, as in "1..2.3", arrives there with no digits and is refused.
std::optional<std::array<std::uint8_t, 4>> ParseV4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  std::size_t field = 0;
  int value = 0;
  int digits = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      if (digits == 0 || field >= 4) return std::nullopt;
      out[field++] = static_cast<std::uint8_t>(value);
      value = 0;
      digits = 0;
      continue;
    }
    const char c = s[i];
    if (c < '0' || c > '9') return std::nullopt;
    // A leading zero would read as octal elsewhere; refuse it.
    if (digits == 1 && value == 0) return std::nullopt;
    value = value * 10 + (c - '0');
    ++digits;
    // Checked after every digit, so value never grows beyond 2559 before it is refused.
    if (value > 255) return std::nullopt;
  }
  if (field != 4) return std::nullopt;
  return out;
}

// Here i counts the bytes written so far and ellipsis holds the byte position of "::", or -1 while
// none has been seen. Groups are written left to right and moved into place at the end.
std::optional<Addr> ParseV6(std::string_view s) {
  std::string zone;
  if (const auto pct = s.find('%'); pct != std::string_view::npos) {
    zone = std::string(s.substr(pct + 1));
    s = s.substr(0, pct);
    if (zone.empty()) return std::nullopt;
  }
  std::array<std::uint8_t, 16> ip{};
  int ellipsis = -1;
  int i = 0;
  // A leading "::" is taken before the loop, because each round of the loop must begin with a hex
  // digit.
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return Addr::From16(ip, zone);
  }
  while (i < 16) {
    std::size_t off = 0;
    int acc = 0;
    while (off < s.size()) {
      const int v = HexValue(s[off]);
      if (v < 0) break;
      if (off >= 4) return std::nullopt;
      acc = acc * 16 + v;
      ++off;
    }
    if (off == 0) return std::nullopt;
    if (off < s.size() && s[off] == '.') {
      // Without "::" the IPv4 tail must fill exactly bytes 12 to 15; with it, the four bytes need
      // only fit.
      if ((ellipsis < 0 && i != 12) || i + 4 > 16) return std::nullopt;
      // The digits scanned as hex were not removed from s, so the tail is parsed again from its
      // first digit, this time as decimal.
      const auto v4 = ParseV4(s);
      if (!v4) return std::nullopt;
      for (int k = 0; k < 4; ++k) ip[i + k] = (*v4)[k];
      i += 4;
      s = {};
      break;
    }
    ip[i] = static_cast<std::uint8_t>(acc >> 8);
    ip[i + 1] = static_cast<std::uint8_t>(acc);
    i += 2;
    s.remove_prefix(off);
    if (s.empty()) break;
    // Refuses a lone trailing colon, as in "1:", and thereby guarantees that a character remains
    // to be looked at below.
    if (s[0] != ':' || s.size() == 1) return std::nullopt;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = i;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  // Text is left over when all sixteen bytes were filled too early, as by a ninth group.
  if (!s.empty()) return std::nullopt;
  if (i < 16) {
    if (ellipsis < 0) return std::nullopt;
    // Moves the groups after "::" to the end and zeroes the gap. For "fe80::1", i is 4 and
    // ellipsis is 2, so n is 12: bytes 2 and 3 go to 14 and 15, and bytes 2 to 13 become zero.
    // Copying from the top down keeps overlapping bytes from being overwritten before they are
    // read.
    const int n = 16 - i;
    for (int j = i - 1; j >= ellipsis; --j) ip[j + n] = ip[j];
    for (int j = ellipsis + n - 1; j >= ellipsis; --j) ip[j] = 0;
  } else if (ellipsis >= 0) {
    // "::" must stand for at least one group of zeros.
    return std::nullopt;
  }
  return Addr::From16(ip, zone);
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Works by exclusion: an address that matches none of the ranges counts as public. A new special
// block therefore has to be added here.
bool PublicV4(const std::array<std::uint8_t, 4>& ip) {
  const int a = ip[0], b = ip[1], c = ip[2];
  // The last test takes in multicast and everything above it, up to 255.255.255.255.
  if (a == 0 || a == 10 || a == 127 || a >= 224) return false;
  if (a == 100 && b >= 64 && b <= 127) return false;
  if (a == 169 && b == 254) return false;
  if (a == 172 && b >= 16 && b <= 31) return false;
  if (a == 192 && (b == 168 || b == 0)) return false;
  if (a == 192 && b == 88 && c == 99) return false;
  if (a == 198 && (b == 18 || b == 19)) return false;
  if (a == 198 && b == 51 && c == 100) return false;
  if (a == 203 && b == 0 && c == 113) return false;
  return true;
}

bool PublicV6(const std::array<std::uint8_t, 16>& ip) {
  const int b0 = ip[0], b1 = ip[1], b2 = ip[2], b3 = ip[3];
  if (b0 == 0x20 && b1 == 0x01 && b2 == 0x0d && b3 == 0xb8) return false;  // 2001:db8::/32
  if (b0 == 0x00 && b1 == 0x64 && b2 == 0xff && b3 == 0x9b) return false;  // 64:ff9b::/32
  if ((b0 & 0xfe) == 0xfc) return false;                                   // fc00::/7
  // The mask keeps the top two bits of the second byte, so the range runs from fe80 to febf.
  if (b0 == 0xfe && (b1 & 0xc0) == 0x80) return false;                     // fe80::/10
  if (b0 == 0xfe && (b1 & 0xc0) == 0xc0) return false;                     // fec0::/10
  if (b0 == 0xff) return false;                                            // ff00::/8
  // Covers "::", "::1" and forms such as ::8.8.8.8. Mapped addresses do not get this far, as
  // IsPublic sends them to PublicV4.
  if (b0 == 0 && b1 == 0) return false;                                    // ::/16
  return true;
}

}  // namespace

Addr Addr::From4(const std::array<std::uint8_t, 4>& octets) {
  Addr a;
  a.kind_ = Kind::kV4;
  for (std::size_t i = 0; i < kMappedPrefix.size(); ++i) a.bytes_[i] = kMappedPrefix[i];
  for (std::size_t i = 0; i < 4; ++i) a.bytes_[12 + i] = octets[i];
  return a;
}

Addr Addr::From16(const std::array<std::uint8_t, 16>& bytes, std::string zone) {
  Addr a;
  a.kind_ = Kind::kV6;
  a.bytes_ = bytes;
  a.zone_ = std::move(zone);
  return a;
}

bool Addr::Is4In6() const {
  if (kind_ != Kind::kV6) return false;
  for (std::size_t i = 0; i < kMappedPrefix.size(); ++i) {
    if (bytes_[i] != kMappedPrefix[i]) return false;
  }
  return true;
}

Addr Addr::Unmap() const {
  if (!Is4In6()) return *this;
  return From4(As4());
}

// Reads the last four bytes whatever the kind, so callers must first know that the address is IPv4
// or mapped.
std::array<std::uint8_t, 4> Addr::As4() const {
  return {bytes_[12], bytes_[13], bytes_[14], bytes_[15]};
}

std::string Addr::String() const {
  switch (kind_) {
    case Kind::kInvalid:
      return "invalid IP";
    case Kind::kV4: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", bytes_[12], bytes_[13], bytes_[14], bytes_[15]);
      return buf;
    }
    case Kind::kV6:
      break;
  }
  std::string out;
  if (Is4In6()) {
    out = "::ffff:" + Unmap().String();
  } else {
    std::array<int, 8> groups{};
    for (int g = 0; g < 8; ++g) groups[g] = bytes_[2 * g] << 8 | bytes_[2 * g + 1];
    // The longest run of at least two zero groups (the first of equals)
    // becomes "::".
    int best_start = -1, best_len = 0;
    for (int g = 0; g < 8;) {
      if (groups[g] != 0) {
        ++g;
        continue;
      }
      int end = g;
      while (end < 8 && groups[end] == 0) ++end;
      // The strict comparison keeps the first of equally long runs.
      if (end - g > best_len && end - g >= 2) {
        best_start = g;
        best_len = end - g;
      }
      g = end;
    }
    for (int g = 0; g < 8; ++g) {
      if (g == best_start) {
        out += "::";
        // The loop adds the last step itself. In 2001:db8::1 the run starts at group 2 with length
        // 5, so g becomes 6 here and group 7 is printed next.
        g += best_len - 1;
        continue;
      }
      // After "::" the text already ends in a colon, so none is added.
      if (!out.empty() && out.back() != ':') out += ':';
      char buf[8];
      std::snprintf(buf, sizeof buf, "%x", groups[g]);
      out += buf;
    }
  }
  if (!zone_.empty()) out += "%" + zone_;
  return out;
}

// Text such as "::1.2.3" goes to the IPv6 parser because its colon comes before the dot. Text
// without any separator, such as a host name of one label, is refused.
std::optional<Addr> ParseAddr(std::string_view text) {
  for (const char c : text) {
    if (c == '.') {
      const auto v4 = ParseV4(text);
      if (!v4) return std::nullopt;
      return Addr::From4(*v4);
    }
    if (c == ':') return ParseV6(text);
    if (c == '%') return std::nullopt;
  }
  return std::nullopt;
}

// White space goes first and brackets second, so a space inside the brackets stays and makes the
// parse fail.
std::pair<Addr, bool> Parse(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  while (!text.empty() && (text.front() == '[' || text.front() == ']')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '[' || text.back() == ']')) text.remove_suffix(1);
  auto addr = ParseAddr(text);
  if (!addr) return {Addr(), false};
  return {*addr, true};
}

bool IsPublic(const Addr& ip) {
  if (!ip.IsValid()) return false;
  // Comes before the mapped check, so a mapped address with a zone is refused as well.
  if (ip.Is6() && !ip.Zone().empty()) return false;
  if (ip.Is4() || ip.Is4In6()) return PublicV4(ip.As4());
  return PublicV6(ip.As16());
}

}  // namespace kalvento::netaddr
