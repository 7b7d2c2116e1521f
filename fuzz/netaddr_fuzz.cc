// IP address text: ParseAddr agrees with the C library's inet_pton on every
// text without a zone (both accept and give the same bytes, or both refuse),
// the canonical text of a parsed address parses back to the same address,
// and the lenient Parse accepts whatever ParseAddr accepts.

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/platform/netaddr/netaddr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto addr = netaddr::ParseAddr(text);

  // The C library reads up to a zero byte; a zone is ours alone.
  if (text.find('\0') == std::string::npos && text.find('%') == std::string::npos) {
    unsigned char bytes[16];
    const bool v4 = inet_pton(AF_INET, text.c_str(), bytes) == 1;
    const bool v6 = !v4 && inet_pton(AF_INET6, text.c_str(), bytes) == 1;
    KV_FUZZ_CHECK(addr.has_value() == (v4 || v6), text);
    if (addr) {
      KV_FUZZ_CHECK(addr->Is4() == v4, text);
      if (v4) {
        const auto octets = addr->As4();
        KV_FUZZ_CHECK(std::memcmp(octets.data(), bytes, 4) == 0, text);
      } else {
        const auto all = addr->As16();
        KV_FUZZ_CHECK(std::memcmp(all.data(), bytes, 16) == 0, text);
      }
    }
  }
  if (!addr) return 0;

  KV_FUZZ_CHECK(addr->IsValid(), text);
  const std::string canonical = addr->String();
  const auto again = netaddr::ParseAddr(canonical);
  KV_FUZZ_CHECK(again.has_value() && *again == *addr, text + " -> " + canonical);
  KV_FUZZ_CHECK(again->String() == canonical, canonical);

  // The lenient form trims white space and brackets, which a zone may
  // carry at its end ("fe80::1% " has the zone " ").
  const auto [lenient, ok] = netaddr::Parse(text);
  if (addr->Zone().find_first_of(" \t\n\v\f\r[]") == std::string::npos) {
    KV_FUZZ_CHECK(ok && lenient == *addr, text);
  }

  const netaddr::Addr plain = addr->Unmap();
  KV_FUZZ_CHECK(plain.Unmap() == plain, canonical);
  KV_FUZZ_CHECK(!addr->Is4In6() || (plain.Is4() && plain.As4() == addr->As4()), canonical);
  // A zoned address is never public, a mapped one without a zone is judged
  // as its IPv4 address.
  if (!addr->Zone().empty()) KV_FUZZ_CHECK(!netaddr::IsPublic(*addr), canonical);
  if (addr->Is4In6() && addr->Zone().empty()) {
    KV_FUZZ_CHECK(netaddr::IsPublic(*addr) == netaddr::IsPublic(plain), canonical);
  }
  return 0;
}
