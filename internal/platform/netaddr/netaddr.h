#pragma once

// IP addresses as values: parsing of IPv4 and IPv6 text (IPv6 with an
// optional zone), their canonical text, and the test whether an address is
// publicly routable.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kalvento::netaddr {

class Addr {
 public:
  // The invalid address.
  Addr() = default;

  static Addr From4(const std::array<std::uint8_t, 4>& octets);
  // An IPv6 address (an IPv4-mapped one stays IPv6 until Unmap).
  static Addr From16(const std::array<std::uint8_t, 16>& bytes, std::string zone = "");

  bool IsValid() const { return kind_ != Kind::kInvalid; }
  bool Is4() const { return kind_ == Kind::kV4; }
  bool Is6() const { return kind_ == Kind::kV6; }
  // An IPv6 address of the form ::ffff:a.b.c.d.
  bool Is4In6() const;
  // The plain IPv4 address of an IPv4-mapped one (its zone dropped); any
  // other address unchanged.
  Addr Unmap() const;
  // The IPv6 zone ("eth0" of "fe80::1%eth0"); "" when there is none.
  const std::string& Zone() const { return zone_; }

  // Octets of an IPv4 or IPv4-mapped address.
  std::array<std::uint8_t, 4> As4() const;
  // The sixteen bytes, IPv4 addresses in their mapped form.
  std::array<std::uint8_t, 16> As16() const { return bytes_; }

  // "192.0.2.1", "2001:db8::1", "fe80::1%eth0", "::ffff:1.2.3.4";
  // "invalid IP" for the invalid address.
  std::string String() const;

  friend bool operator==(const Addr&, const Addr&) = default;

 private:
  enum class Kind : std::uint8_t { kInvalid, kV4, kV6 };
  Kind kind_ = Kind::kInvalid;
  std::array<std::uint8_t, 16> bytes_{};
  std::string zone_;
};

// Parses exact address text: dotted-decimal IPv4 (four fields, no leading
// zeros) or IPv6 (with "::", an IPv4 tail and a "%zone"); nullopt otherwise.
std::optional<Addr> ParseAddr(std::string_view text);

// Lenient form for host names taken from URLs: trims white space, strips
// every leading and trailing "[" and "]", then parses as ParseAddr. The flag
// is false (with the invalid address) when that fails.
std::pair<Addr, bool> Parse(std::string_view text);

// Whether an address may be contacted as a public internet host: not the
// invalid address, not a zoned IPv6 address, and outside the private,
// loopback, link-local, multicast, shared, documentation, benchmarking and
// other special-purpose blocks. IPv4-mapped addresses are judged as IPv4.
bool IsPublic(const Addr& ip);

}  // namespace kalvento::netaddr
