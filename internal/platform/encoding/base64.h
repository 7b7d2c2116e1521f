#pragma once

// Base64 (RFC 4648) in the variants this system writes: the standard alphabet
// ("+", "/") with "=" padding, the standard alphabet without padding, and the
// URL-safe alphabet ("-", "_") without padding.
//
// Each variant has two decoders:
//  - DecodeStrict is canonical: a text decodes exactly when it is the Encode
//    output of the result. Every byte must belong to the alphabet, padding
//    must be exactly what Encode writes ("=" refused in the unpadded
//    variants), and the unused low bits of the last character must be zero.
//    Line breaks are refused like any other foreign byte.
//  - DecodeLenient is what common base64 decoders accept: CR and LF are
//    skipped wherever they stand, and the unused low bits of the last
//    character are ignored ("QR==" gives the same byte as "QQ=="). Alphabet
//    and padding rules are as strict as above.
// Callers that must also refuse line breaks or non-zero trailing bits with a
// message of their own decode leniently and compare Encode of the result with
// the text.
//
// Failures are "encoding: illegal base64 data at input byte N", N counted
// from 0 in the given text.

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::encoding {

class Base64 {
 public:
  enum class Alphabet { kStandard, kURLSafe };
  enum class Padding { kPadded, kNone };

  constexpr Base64(Alphabet alphabet, Padding padding)
      : url_safe_(alphabet == Alphabet::kURLSafe), padded_(padding == Padding::kPadded) {}

  std::string Encode(std::string_view bytes) const;
  errs::Result<std::string> DecodeStrict(std::string_view text) const;
  errs::Result<std::string> DecodeLenient(std::string_view text) const;
  // DecodeLenient into out, replacing what it held and reusing its memory
  // (a loop over many texts allocates once); out is emptied on failure.
  errs::Result<void> DecodeLenientTo(std::string_view text, std::string& out) const;

  // The length of Encode's text for n bytes.
  std::size_t EncodedLen(std::size_t n) const;
  // The most bytes a text of n characters can decode to.
  std::size_t DecodedLen(std::size_t n) const;

 private:
  errs::Result<std::string> Decode(std::string_view text, bool strict) const;
  errs::Result<void> DecodeTo(std::string_view text, bool strict, std::string& out) const;
  // DecodeTo without emptying out on failure.
  errs::Result<void> Fill(std::string_view text, bool strict, std::string& out) const;

  bool url_safe_;
  bool padded_;
};

// Standard alphabet, padded with "=".
inline constexpr Base64 kStdBase64{Base64::Alphabet::kStandard, Base64::Padding::kPadded};
// Standard alphabet, no padding.
inline constexpr Base64 kRawStdBase64{Base64::Alphabet::kStandard, Base64::Padding::kNone};
// URL-safe alphabet, no padding.
inline constexpr Base64 kRawURLBase64{Base64::Alphabet::kURLSafe, Base64::Padding::kNone};

}  // namespace kalvento::encoding
