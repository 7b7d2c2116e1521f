#pragma once

// X.509 v3 certificates with ECDSA P-256 keys: building and signing from a
// template, parsing DER, reading the subject, serial and extensions this
// system relies on, and verifying a certificate against one trusted root at a
// given time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/ecdsa.h"

struct x509_st;

namespace kalvento::ossl {

using Seconds = std::chrono::sys_seconds;

// Key usage bits (RFC 5280, section 4.2.1.3).
enum KeyUsage : unsigned {
  kKeyUsageDigitalSignature = 1u << 0,
  kKeyUsageCertSign = 1u << 1,
  kKeyUsageCRLSign = 1u << 2,
};

struct CertificateTemplate {
  // Big-endian unsigned serial number; must not be empty.
  std::string serial;
  // The subject holds this common name and nothing else.
  std::string common_name;
  Seconds not_before{};
  Seconds not_after{};
  // Basic constraints are always written (critical).
  bool is_ca = false;
  // Written only for a CA; 0 is written explicitly.
  std::optional<int> max_path_len;
  unsigned key_usage = 0;  // critical when non-zero
  bool ext_key_usage_server_auth = false;
  std::vector<std::string> dns_names;
  // Raw 4- or 16-byte addresses.
  std::vector<std::string> ip_addresses;
  // Further subject attributes, written before the common name when not
  // empty: organisation (O) and two-letter country (C).
  std::string organization;
  std::string country;
};

// n random bytes, or the source's failure.
using RandomSource = std::function<errs::Result<std::string>(std::size_t n)>;

class Certificate {
 public:
  static errs::Result<Certificate> ParseDER(std::string_view der);

  std::string DER() const;

  bool BasicConstraintsValid() const;
  bool IsCA() const;
  // Whether the key usage extension is present, and its bits.
  bool HasKeyUsage() const;
  unsigned KeyUsageBits() const;
  // Whether an extended key usage extension is present, and whether it
  // allows server authentication (listed, or "any").
  bool HasExtKeyUsage() const;
  bool AllowsServerAuth() const;
  Seconds NotBefore() const;
  Seconds NotAfter() const;
  std::string CommonName() const;
  // The subject's distinguished name in the string form of RFC 2253: the
  // last attribute of the encoding first, separated by commas without
  // blanks, special characters escaped; UTF-8 text is kept as it is.
  std::string SubjectString() const;
  std::vector<std::string> DNSNames() const;
  std::vector<std::string> IPAddresses() const;
  // Big-endian bytes of the serial number.
  std::string Serial() const;
  // The serial number in lower-case hexadecimal without leading zeros ("0"
  // for zero, a leading "-" for a negative number).
  std::string SerialHex() const;
  // Whether the certificate is signed by its own public key and its issuer
  // equals its subject.
  bool SelfSigned() const;
  bool MatchesKey(const ECPrivateKey& key) const;

  // Verifies this certificate as a chain ending at root (the only trusted
  // certificate) at time `at`. With server_auth, the chain must allow server
  // authentication; a non-empty name (an IP literal or a DNS name) must
  // match the certificate's alternative names.
  errs::Result<void> Verify(const Certificate& root, Seconds at, bool server_auth,
                            std::string_view name) const;
  // Verifies this certificate as a chain to any of `roots` at time `at`,
  // with `intermediates` as untrusted links. The error's text is the
  // library's reason.
  errs::Result<void> VerifyChain(const std::vector<Certificate>& roots,
                                 const std::vector<Certificate>& intermediates, Seconds at) const;

  x509_st* native() const { return cert_.get(); }

 private:
  friend errs::Result<Certificate> CreateCertificate(const CertificateTemplate&,
                                                     const ECPrivateKey&, const Certificate*,
                                                     const ECPrivateKey&);
  friend errs::Result<Certificate> CreateSelfSignedP256(const CertificateTemplate&,
                                                        const RandomSource&);
  explicit Certificate(std::shared_ptr<x509_st> cert) : cert_(std::move(cert)) {}
  std::shared_ptr<x509_st> cert_;
};

// Builds the certificate for subject_key's public key, issued by issuer
// (nullptr: self-issued) and signed by signer with ECDSA and SHA-256. The
// signature's randomness comes from the system's secure random source.
errs::Result<Certificate> CreateCertificate(const CertificateTemplate& tmpl,
                                            const ECPrivateKey& subject_key,
                                            const Certificate* issuer, const ECPrivateKey& signer);

// A self-signed certificate over a new P-256 key whose private scalar is drawn
// from rand (draws outside the curve's order are drawn again); the key signs
// the certificate and is dropped. The source's failure ends the creation.
errs::Result<Certificate> CreateSelfSignedP256(const CertificateTemplate& tmpl,
                                               const RandomSource& rand);

}  // namespace kalvento::ossl
