#pragma once

// The identity of the outside account a snapshot of outside data came from:
// a SHA-256 value over a fixed word for the kind of source and the values
// that identify the account. Snapshots are stored under it, so that data
// fetched for one account is never read under another's.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"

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

inline constexpr std::size_t kScopeKeySize = 32;

template <class T>
concept FieldText = std::convertible_to<const T&, std::string_view>;

// The keyed form of Sum: HMAC-SHA256 under a 32-byte key over the same
// length-prefixed kind and fields. Digests over a password or another secret
// are taken through a Scope, so that whoever reads a stored id cannot test
// guesses of the secret against it without the key. The key is wiped when
// the last copy of the scope goes; copies share it.
class Scope {
 public:
  // An empty scope: Valid() is false and Sum must not be called.
  Scope() = default;
  // Refuses a key of any length other than kScopeKeySize.
  static errs::Result<Scope> FromKey(std::string_view key);

  bool Valid() const { return key_ != nullptr; }
  Digest Sum(std::string_view kind, std::span<const std::string_view> fields) const;
  template <FieldText... Fields>
  Digest Sum(std::string_view kind, const Fields&... fields) const {
    const std::array<std::string_view, sizeof...(Fields)> list{std::string_view(fields)...};
    return Sum(kind, std::span<const std::string_view>(list));
  }

 private:
  std::shared_ptr<const ossl::SecretBytes> key_;
};

}  // namespace kalvento::sourceid
