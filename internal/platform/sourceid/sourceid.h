#pragma once

// The identity of the outside account a snapshot of outside data came from:
// a SHA-256 value over a fixed word for the kind of source and the values
// that identify the account. Snapshots are stored under it, so that data
// fetched for one account is never read under another's.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kalvento::sourceid {

inline constexpr std::size_t kDigestSize = 32;

struct Digest {
  std::array<std::uint8_t, kDigestSize> bytes{};

  // 64 lower-case hexadecimal characters.
  std::string String() const;
  // All 32 bytes zero: the value of no source.
  bool IsZero() const;

  friend bool operator==(const Digest&, const Digest&) = default;
};

// SHA-256 over kind and then each field in order, every one written as its
// length (8 bytes, unsigned, big-endian) followed by its bytes. The length
// prefixes keep fields apart: ("a") and ("", "a") give different digests.
Digest Sum(std::string_view kind, std::span<const std::string_view> fields);

template <class... Fields>
requires(std::convertible_to<const Fields&, std::string_view>&&...) Digest
    Sum(std::string_view kind, const Fields&... fields) {
  const std::array<std::string_view, sizeof...(Fields)> list{std::string_view(fields)...};
  return Sum(kind, std::span<const std::string_view>(list));
}

}  // namespace kalvento::sourceid
