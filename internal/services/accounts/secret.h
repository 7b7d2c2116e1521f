#pragma once

// The installation's instance secret at the account service, and a staff
// member's sign-in input. Neither is ever printed.

#include <ostream>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::jsonx {
class Writer;
}

namespace kalvento::accounts {

inline constexpr std::string_view kRedacted = "[redacted]";

class Secret {
 public:
  Secret() = default;
  static Secret FromBytes(std::string_view bytes);
  std::string_view Bytes() const { return bytes_.view(); }
  bool IsZero() const { return bytes_.empty(); }
  // Text, debug, log and text-marshalling forms.
  std::string String() const { return std::string(kRedacted); }
  std::string DebugString() const { return std::string(kRedacted); }
  std::string MarshalText() const { return std::string(kRedacted); }
  friend std::ostream& operator<<(std::ostream& os, const Secret&) { return os << kRedacted; }

 private:
  friend errs::Result<Secret> ParseSecret(std::string_view text);
  ossl::SecretBytes bytes_;
};
// JSON: the string "[redacted]".
void JsonWrite(jsonx::Writer& w, const Secret& s);

// The instance secret from its text (unpadded base64url of at least 32
// bytes); the decoder's detail is dropped.
errs::Result<Secret> ParseSecret(std::string_view text);

// The password and the second factor are held wiped from decoding to the
// request that carries them.
struct Credentials {
  std::string email;
  ossl::SecretBytes password;
  ossl::SecretBytes code;  // second factor; may be empty

  std::string String() const { return "accounts.Credentials{<redacted>}"; }
  friend std::ostream& operator<<(std::ostream& os, const Credentials& c) {
    return os << c.String();
  }
};
// JSON: the string "[redacted]"; the wire form is the client's own.
void JsonWrite(jsonx::Writer& w, const Credentials& c);

}  // namespace kalvento::accounts
