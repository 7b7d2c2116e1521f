#pragma once

// The profile credential: a profile token of the account service, carried
// as received and shown to nobody. It authorises changes of the staff
// member's own profile and is verified when a workstation presents it.

#include <chrono>
#include <cstddef>
#include <string_view>
#include <utility>

#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/protocols/accountprotocol/bearer.h"
#include "internal/protocols/accountprotocol/profile_token.h"

namespace kalvento::jsonx {
class Writer;
}

namespace kalvento::profileauth {

inline const errs::Error kErrCredentialMissing = errs::New("profileauth: credential is missing");
inline const errs::Error kErrCredentialInvalid = errs::New("profileauth: credential is not valid");

inline constexpr std::size_t kMaxCredentialBytes = 4096;
inline constexpr std::chrono::minutes kMaxFutureSkew{5};

struct CredentialNames {
  static constexpr std::string_view kPrefix = accountprotocol::kProfileTokenPrefix;
  static constexpr std::string_view kShown = "<profile credential redacted>";
  static constexpr std::string_view kDebug = "profileauth.Credential{<redacted>}";
  static const errs::Error& Missing() { return kErrCredentialMissing; }
};

class Credential : public accountprotocol::BearerCredential<CredentialNames> {
 public:
  Credential() = default;

  errs::Result<accountprotocol::ProfileToken> Verify(std::string_view public_key,
                                                     clock::Instant now) const;
  // Every failure is kErrCredentialInvalid itself.
  errs::Result<accountprotocol::ProfileToken> VerifyWithFutureSkew(
      std::string_view public_key, clock::Instant now, std::chrono::nanoseconds skew) const;

 private:
  friend Credential New(std::string_view text);
  explicit Credential(BearerCredential bearer) : BearerCredential(std::move(bearer)) {}
};

// The credential of a received text: trimmed, and empty unless it begins
// with "KVP1.". Never fails.
Credential New(std::string_view text);

// JSON: null.
void JsonWrite(jsonx::Writer& w, const Credential& c);

}  // namespace kalvento::profileauth
