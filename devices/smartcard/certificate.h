#pragma once

// The card's signing certificate as the driver reports it.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "devices/devices.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::devices::smartcard {

struct Certificate {
  // The certificate's bytes, padding removed.
  std::string der;
  // The subject in the string form of RFC 2253.
  std::string subject;
  std::string common_name;
  // Lower-case hexadecimal without leading zeros.
  std::string serial;
  // The first 16 lower-case hexadecimal digits of SHA-256 over der.
  std::string fingerprint;
  // 0x86 (elliptic-curve file) or 0x84 (RSA file).
  std::uint8_t key_reference = 0;
  std::chrono::sys_seconds not_before{};
  std::chrono::sys_seconds not_after{};
  devices::Mode mode = devices::Mode::kUnknown;

  bool Expired(std::chrono::sys_seconds at) const { return at < not_before || at > not_after; }
  bool RequiresDisclosure() const { return mode != devices::Mode::kHardware; }
};

// The leading DER element of content (padding behind it falls away);
// failures wrap kErrNoCertificate.
errs::Result<std::string_view> TrimDER(std::string_view content);

// Parses a certificate file's content read from the file with the given key
// reference. Failures wrap kErrNoCertificate, or are kErrNoHolderName for a
// subject without common name.
errs::Result<Certificate> ParseCertificate(std::string_view content, std::uint8_t key_reference,
                                           devices::Mode mode);

}  // namespace kalvento::devices::smartcard
