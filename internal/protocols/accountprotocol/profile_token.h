#pragma once

// The profile token the account service issues for a signed-in staff member
// ("KVP1." + base64url claims + "." + base64url Ed25519 signature over the
// claims' canonical form), and the profile-change messages.

#include <chrono>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/protocols/accountprotocol/primitives.h"

namespace kalvento::accountprotocol {

inline constexpr std::string_view kProfileTokenPrefix = "KVP1.";
inline constexpr std::chrono::minutes kMaxProfileTokenLifetime{30};

struct ProfileToken {
  std::string id;
  std::string instance_id;
  std::string pharmacy_id;
  std::string user_id;
  std::string role;
  Time issued_at;
  Time expires_at;

  errs::Result<void> Validate() const;
  std::string Canonical() const;
  static const jsonx::Fields<ProfileToken>& JsonFields();
};

// Decodes, checks and verifies a token text under a 32-byte public key. The
// clock is not consulted.
errs::Result<ProfileToken> VerifyProfileToken(std::string_view text, std::string_view public_key);

struct ProfileChangeRequest {
  std::string display_name;
  static const jsonx::Fields<ProfileChangeRequest>& JsonFields();
};

struct User {
  std::string display_name;
  std::string avatar_url;
  std::string role;
  static const jsonx::Fields<User>& JsonFields();
  friend bool operator==(const User&, const User&) = default;
};

}  // namespace kalvento::accountprotocol
