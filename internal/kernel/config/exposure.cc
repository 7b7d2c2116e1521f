#include <string>

#include "internal/kernel/config/steps.h"
#include "internal/platform/format/format.h"

namespace kalvento::config {
namespace {

constexpr std::string_view kListenVar = "KALVENTO_LISTEN_ADDRESS";
constexpr std::string_view kAllowVar = "KALVENTO_ALLOW_NON_LOOPBACK";
constexpr std::string_view kTokenVar = "KALVENTO_DEVICE_TOKEN";

bool IsLoopbackIP(const netaddr::Addr& ip) {
  const netaddr::Addr plain = ip.Unmap();
  if (plain.Is4()) return plain.As4()[0] == 127;
  std::array<std::uint8_t, 16> one{};
  one[15] = 1;
  return plain.As16() == one;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

errs::Error ValidateDeviceToken(std::string_view token) {
  if (token.empty()) return errs::New("no token is set");
  if (token.size() < 32) return errs::New("the token is too short (fewer than 32 characters)");
  if (token.size() > 4096) return errs::New("the token is too long (more than 4096 characters)");
  for (const char ch : token) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x21 || c > 0x7E) {
      return errs::New("the token holds a character an HTTP header cannot carry");
    }
  }
  return errs::Error();
}

bool IsLoopbackAddr(std::string_view addr) {
  const auto split = SplitHostPort(addr);
  // The listen-address step never hands over such a text.
  if (!split) return true;
  if (split->host.empty()) return false;
  // "localhost" may be spelled in any case; the letters it has are ASCII.
  if (EqualFoldASCII(split->host, "localhost")) return true;
  const auto ip = ParseIP(split->host);
  return ip && IsLoopbackIP(*ip);
}

NetworkExposure LoadNetworkExposure(const Lookup& lookup, std::string_view listen_addr,
                                    Problems& problems) {
  const bool allow = Boolean(lookup, kAllowVar, false, problems);
  std::string token = Value(lookup, kTokenVar, "");
  if (IsLoopbackAddr(listen_addr)) {
    if (!token.empty()) {
      problems.Add(kTokenVar,
                   format::Sprintf("a device token is configured but %s is %q, so the gate is "
                                   "never armed; remove the token or bind a network address",
                                   kListenVar, listen_addr));
    }
    return NetworkExposure{};
  }
  if (!allow) {
    problems.Add(kListenVar,
                 format::Sprintf("%q is not loopback; set %s=true if this pharmacy really must be "
                                 "reachable from the network, and %s with it",
                                 listen_addr, kAllowVar, kTokenVar));
  }
  if (const errs::Error fault = ValidateDeviceToken(token)) {
    problems.Add(kTokenVar, format::Sprintf("%s, and a network bind needs one in front of the "
                                            "device routes",
                                            fault.Message()));
    ossl::Wipe(token);
  }
  return NetworkExposure{allow, std::move(token)};
}

}  // namespace kalvento::config
