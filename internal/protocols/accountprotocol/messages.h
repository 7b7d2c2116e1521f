#pragma once

// The signed request with which an installation authenticates itself to the
// account service, and the account directory the service signs.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/protocols/accountprotocol/primitives.h"

namespace kalvento::accountprotocol {

struct Request {
  std::string instance_id;
  std::string pharmacy_id;
  std::string user_id;
  accountprotocol::Nonce nonce;
  Time timestamp;
  std::string hostname;
  std::string version;  // travels in the body, outside the MAC
  std::string channel;  // travels in the body, outside the MAC

  errs::Result<void> Validate() const;
  std::string Canonical() const;
  // Whether the timestamp lies within window of now (both ends included).
  bool Fresh(const Time& now, std::chrono::nanoseconds window) const;
  static const jsonx::Fields<Request>& JsonFields();
};

// HMAC-SHA256 over the request's canonical bytes, keyed with the instance
// secret.
std::string RequestMAC(std::string_view secret, const Request& request);

// The instance secret from its unpadded base64url text (at least 32 bytes).
errs::Result<std::string> DecodeInstanceSecret(std::string_view text);

inline constexpr std::size_t kMaxDirectoryAccounts = 500;

struct DirectoryAccount {
  std::string id;
  std::string username;
  std::string display_name;
  std::string role;
  bool active = false;
  static const jsonx::Fields<DirectoryAccount>& JsonFields();
  friend bool operator==(const DirectoryAccount&, const DirectoryAccount&) = default;
};

struct DirectoryResponse {
  accountprotocol::Nonce nonce;
  Time server_time;
  std::vector<DirectoryAccount> accounts;

  errs::Result<void> Validate() const;
  std::string Canonical() const;
  static const jsonx::Fields<DirectoryResponse>& JsonFields();
};

struct SignedDirectoryResponse {
  DirectoryResponse directory;
  std::string key_id;
  accountprotocol::Signature signature;
  static const jsonx::Fields<SignedDirectoryResponse>& JsonFields();
};

// Checks the signature (before anything else of the content), then the
// nonce, then the directory's own rules.
errs::Result<DirectoryResponse> VerifyDirectoryResponse(std::string_view public_key,
                                                        const SignedDirectoryResponse& answer,
                                                        const accountprotocol::Nonce& expected);

// An installation's question which pharmacy its instance belongs to: the
// signed request without a subject, under a label of its own, so that
// neither request can pass for the other.
struct InstanceRequest {
  std::string instance_id;
  accountprotocol::Nonce nonce;
  Time timestamp;
  std::string hostname;
  std::string version;  // travels in the body, outside the MAC
  std::string channel;  // travels in the body, outside the MAC

  errs::Result<void> Validate() const;
  std::string Canonical() const;
  static const jsonx::Fields<InstanceRequest>& JsonFields();
};

// HMAC-SHA256 over the instance request's canonical bytes, keyed with the
// instance secret.
std::string InstanceRequestMAC(std::string_view secret, const InstanceRequest& request);

// The pharmacy an instance belongs to, as the service signs it; an empty
// pharmacy id says that the instance belongs to none yet.
struct InstancePharmacy {
  accountprotocol::Nonce nonce;
  Time server_time;
  std::string pharmacy_id;
  std::string pharmacy_name;

  errs::Result<void> Validate() const;
  std::string Canonical() const;
  static const jsonx::Fields<InstancePharmacy>& JsonFields();
};

struct SignedInstancePharmacy {
  InstancePharmacy pharmacy;
  std::string key_id;
  accountprotocol::Signature signature;
  static const jsonx::Fields<SignedInstancePharmacy>& JsonFields();
};

// As VerifyDirectoryResponse: the signature first, then the nonce, then the
// answer's own rules.
errs::Result<InstancePharmacy> VerifyInstancePharmacy(std::string_view public_key,
                                                      const SignedInstancePharmacy& answer,
                                                      const accountprotocol::Nonce& expected);

}  // namespace kalvento::accountprotocol
