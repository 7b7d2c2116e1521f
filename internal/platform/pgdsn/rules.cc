#include "internal/platform/pgdsn/rules.h"

#include <cstddef>
#include <optional>
#include <string_view>

#include "internal/platform/netaddr/netaddr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::pgdsn {
namespace {

constexpr std::size_t kMaxNameLength = 253;
constexpr std::size_t kMaxLabelLength = 63;

bool AsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool ValidLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabelLength) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    if (!AsciiAlnum(c) && c != '-') return false;
  }
  return true;
}

bool EqualsFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

bool LoopbackHost(std::string_view host) {
  if (std::optional<netaddr::Addr> ip = netaddr::ParseAddr(host)) {
    if (!ip->Zone().empty()) return false;
    netaddr::Addr plain = ip->Unmap();
    if (plain.Is4()) return plain.As4()[0] == 127;
    auto bytes = plain.As16();
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
      if (bytes[i] != 0) return false;
    }
    return bytes.back() == 1;
  }
  // Only ASCII names reach a connection, so ASCII folding is enough.
  return EqualsFoldAscii(host, "localhost");
}

bool ValidHost(std::string_view host) {
  // A zone suffix makes the host neither an acceptable IP literal nor a name.
  if (host.find('%') != std::string_view::npos) return false;
  if (netaddr::ParseAddr(host)) return true;
  if (host.size() > kMaxNameLength) return false;
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  while (true) {
    std::size_t dot = host.find('.');
    if (!ValidLabel(host.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    host.remove_prefix(dot + 1);
  }
}

bool HasControl(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    textfold::Rune r = textfold::DecodeRune(text, pos);
    if (r.valid && (r.value < 0x20 || (r.value >= 0x7f && r.value <= 0x9f))) return true;
    pos += r.size;
  }
  return false;
}

}  // namespace kalvento::pgdsn
