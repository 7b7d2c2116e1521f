#pragma once

// The vocabulary this system shares with the account service: sentinels,
// wire codes, protocol time, request nonces, signatures, public keys, the
// canonical byte framing and the request-body allowlist. No state, no I/O.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::jsonx {
class Decoder;
class Writer;
}  // namespace kalvento::jsonx

namespace kalvento::accountprotocol {

inline const errs::Error kErrInvalidMessage = errs::New("protocol: invalid message");
inline const errs::Error kErrInvalidKey = errs::New("protocol: invalid key");
inline const errs::Error kErrSignatureInvalid = errs::New("protocol: signature does not verify");
inline const errs::Error kErrNonceMismatch =
    errs::New("protocol: answer belongs to another request");
inline const errs::Error kErrFieldNotAllowed =
    errs::New("protocol: field is not on the request allowlist");

// Domain labels, the first field of every canonical form; one per message
// kind, fixed for version 3 of the protocol and shared with the service.
inline constexpr std::string_view kRequestLabel = "kalvento.account.v3.request";
inline constexpr std::string_view kDirectoryLabel = "kalvento.account.v3.directory";
inline constexpr std::string_view kProfileTokenLabel = "kalvento.account.v3.profile-token";
inline constexpr std::string_view kInstanceRequestLabel = "kalvento.account.v3.instance-request";
inline constexpr std::string_view kInstancePharmacyLabel = "kalvento.account.v3.instance-pharmacy";

inline constexpr std::size_t kNonceSize = 32;
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kPublicKeySize = 32;

// A wire code "family.reason".
struct Code {
  std::string text;
  std::string_view Family() const;
  const std::string& String() const { return text; }
  friend bool operator==(const Code&, const Code&) = default;
};

// One instant in UTC at whole-second resolution; the default value is unset
// and differs from every real instant, the Unix epoch included.
class Time {
 public:
  Time() = default;
  static Time New(clock::Instant t);
  clock::Instant Instant() const { return instant_; }
  bool IsZero() const { return !set_; }
  std::int64_t Unix() const;
  Time Add(std::chrono::nanoseconds d) const { return New(instant_ + d); }
  // Saturated: times further apart than a duration counts give the longest
  // duration of that sign, never a wrapped one.
  std::chrono::nanoseconds Sub(const Time& other) const {
    return clock::Sub(instant_, other.instant_);
  }
  bool Before(const Time& o) const { return instant_ < o.instant_; }
  bool After(const Time& o) const { return instant_ > o.instant_; }
  bool Equal(const Time& o) const { return set_ == o.set_ && instant_ == o.instant_; }
  // "-" when unset, else "2024-05-01T08:30:00Z".
  std::string String() const;
  friend std::ostream& operator<<(std::ostream& os, const Time& t) { return os << t.String(); }

 private:
  clock::Instant instant_{};
  bool set_ = false;
};
inline Time NewTime(clock::Instant t) { return Time::New(t); }
void JsonWrite(jsonx::Writer& w, const Time& t);
errs::Result<void> JsonRead(jsonx::Decoder& d, Time& t);
bool JsonEmpty(const Time& t);

// n bytes from a random source.
using RandomSource = std::function<errs::Result<std::string>(std::size_t n)>;

// 32 bytes; all zero means unset.
class Nonce {
 public:
  Nonce() { bytes_.fill(0); }
  static Nonce FromBytes(std::string_view raw32);
  std::string_view Bytes() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  // Both compare every byte before deciding.
  bool Equal(const Nonce& other) const;
  bool IsZero() const;
  // Unpadded base64url, 43 characters.
  std::string String() const;
  friend std::ostream& operator<<(std::ostream& os, const Nonce& n) { return os << n.String(); }

 private:
  std::array<std::uint8_t, kNonceSize> bytes_;
};
errs::Result<Nonce> NewNonce(const RandomSource& random);
errs::Result<Nonce> ParseNonce(std::string_view text);
void JsonWrite(jsonx::Writer& w, const Nonce& n);
errs::Result<void> JsonRead(jsonx::Decoder& d, Nonce& n);

// 64 bytes of an Ed25519 signature; all zero means unset.
class Signature {
 public:
  Signature() = default;
  static Signature FromBytes(std::string_view raw64);
  std::string_view Bytes() const { return bytes_; }
  bool IsZero() const;
  // Unpadded base64url, 86 characters.
  std::string String() const;
  friend std::ostream& operator<<(std::ostream& os, const Signature& s) { return os << s.String(); }

 private:
  std::string bytes_ = std::string(kSignatureSize, '\0');
};
void JsonWrite(jsonx::Writer& w, const Signature& s);
errs::Result<void> JsonRead(jsonx::Decoder& d, Signature& s);

// The 32 bytes of an Ed25519 public key written as unpadded base64url.
errs::Result<std::string> ParsePublicKey(std::string_view text);

// Checks an encoded request body against the allowlist of the signed
// request's members (no nested values).
errs::Result<void> CheckRequestBody(std::string_view body);

// The canonical byte form: each field a 4-byte big-endian length and its
// bytes, nothing between fields.
class Canonical {
 public:
  explicit Canonical(std::string_view label) { Text(label); }
  Canonical& Text(std::string_view text);
  Canonical& Nonce(const accountprotocol::Nonce& nonce) { return Text(nonce.Bytes()); }
  Canonical& Number(std::int64_t n);
  Canonical& Timestamp(const Time& t);
  Canonical& Boolean(bool b);
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

namespace internal {
// The identifier rule: 1 to 64 bytes of printable ASCII, no space.
errs::Result<void> CheckIdentifier(std::string_view field, std::string_view value);
// The text rule: at most max bytes of UTF-8 without control characters.
errs::Result<void> CheckText(std::string_view field, std::string_view value, std::size_t max);
// Constant-time equality of two byte strings of the same length.
bool SameBytes(std::string_view a, std::string_view b);
}  // namespace internal

}  // namespace kalvento::accountprotocol
