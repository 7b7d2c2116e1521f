#pragma once

// Card keys and certificates for tests: a card authority, leaf certificates
// with RSA or ECDSA keys issued by it or by themselves, and signing with
// those keys, as a pharmacist's card and its issuer would; and a TLS
// identity for 127.0.0.1.

#include <chrono>
#include <string>
#include <string_view>

namespace kalvento::integrations::release::fixtures {

struct CardKey {
  // Standard base64 of the leaf certificate's DER.
  std::string chain0;
  // PEM of the private key.
  std::string key_pem;
  // PEM of the issuing authority (the leaf itself when self-signed).
  std::string ca_pem;
  std::string ca_key_pem;
};

enum class KeyType { kRSA, kEC };

// A new authority and a leaf for common_name (empty: no CN, only O) valid
// from not_before to not_after; self_signed leaves the authority out.
CardKey MakeCardKey(KeyType type, std::string_view common_name, bool self_signed = false,
                    std::chrono::sys_seconds not_before = std::chrono::sys_seconds{},
                    std::chrono::sys_seconds not_after = std::chrono::sys_seconds{});
// A leaf issued by the same authority as `issuer`.
CardKey MakeSiblingKey(const CardKey& issuer, KeyType type, std::string_view common_name);

// Standard base64 of the signature over data with the key and digest
// ("SHA256", "SHA384", "SHA512").
std::string SignBase64(const CardKey& key, std::string_view digest, std::string_view data);

// A TLS identity for 127.0.0.1 (certificate and key PEM) and its root PEM.
struct LoopbackTLS {
  std::string cert_pem;
  std::string key_pem;
  std::string root_pem;
};
LoopbackTLS MakeLoopbackTLS();

}  // namespace kalvento::integrations::release::fixtures
