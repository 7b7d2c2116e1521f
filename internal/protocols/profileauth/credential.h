#pragma once

// The profile credential: a profile token of the account service, carried
// as received and shown to nobody. It authorises changes of the staff
// member's own profile and is verified when a workstation presents it.

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>

#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/ossl/secret.h"
#include "internal/protocols/accountprotocol/profile_token.h"

namespace kalvento::jsonx {
class Writer;
}

namespace kalvento::profileauth {

inline const errs::Error kErrCredentialMissing = errs::New("profileauth: credential is missing");
inline const errs::Error kErrCredentialInvalid = errs::New("profileauth: credential is not valid");

inline constexpr std::size_t kMaxCredentialBytes = 4096;
inline constexpr std::chrono::minutes kMaxFutureSkew{5};

class Credential {
 public:
  Credential() = default;
  bool IsZero() const { return text_.empty(); }

  // Sets "Authorization: Bearer <credential>", replacing any value.
  errs::Result<void> Authorize(httpx::ClientRequest* request) const;

  errs::Result<accountprotocol::ProfileToken> Verify(std::string_view public_key,
                                                     clock::Instant now) const;
  // Every failure is kErrCredentialInvalid itself.
  errs::Result<accountprotocol::ProfileToken> VerifyWithFutureSkew(
      std::string_view public_key, clock::Instant now, std::chrono::nanoseconds skew) const;

  std::string String() const { return "<profile credential redacted>"; }
  std::string DebugString() const { return "profileauth.Credential{<redacted>}"; }
  friend std::ostream& operator<<(std::ostream& os, const Credential& c) {
    return os << c.String();
  }
  // Without an early exit, as every comparison of a secret.
  friend bool operator==(const Credential& a, const Credential& b) {
    return ossl::ConstantTimeEqual(a.text_.view(), b.text_.view());
  }

 private:
  friend Credential New(std::string_view text);
  ossl::SecretBytes text_;
};

// The credential of a received text: trimmed, and empty unless it begins
// with "KVP1.". Never fails.
Credential New(std::string_view text);

// JSON: null.
void JsonWrite(jsonx::Writer& w, const Credential& c);

}  // namespace kalvento::profileauth
