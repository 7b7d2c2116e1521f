#pragma once

// The sync credential: an opaque bearer text of the account service, only
// carried and presented to the sync service, and shown to nobody.

#include <ostream>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::jsonx {
class Writer;
}

namespace kalvento::syncauth {

inline const errs::Error kErrCredentialMissing = errs::New("syncauth: credential is missing");

inline constexpr std::string_view kPrefix = "KVT1.";

class Credential {
 public:
  Credential() = default;
  bool IsZero() const { return text_.empty(); }
  // Sets "Authorization: Bearer <credential>", replacing any value.
  errs::Result<void> Authorize(httpx::ClientRequest* request) const;

  std::string String() const { return "<sync credential redacted>"; }
  std::string DebugString() const { return "syncauth.Credential{<redacted>}"; }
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
// with "KVT1.". Never fails.
Credential New(std::string_view text);

// JSON: null.
void JsonWrite(jsonx::Writer& w, const Credential& c);

}  // namespace kalvento::syncauth
