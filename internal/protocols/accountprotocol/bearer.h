#pragma once

// What the two bearer credentials of the account service share: reading a
// received text, presenting it on a request and never showing it.

#include <ostream>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::accountprotocol {

// The text without white space at both ends when it is at least five bytes
// long and begins with prefix; otherwise the empty text.
std::string BearerText(std::string_view text, std::string_view prefix);

// Sets "Authorization: Bearer <text>" on the request, replacing any value;
// `missing` without a text or a request.
errs::Result<void> AuthorizeBearer(const ossl::SecretBytes& text, httpx::ClientRequest* request,
                                   const errs::Error& missing);

// A bearer text of the account service, carried as received and shown to
// nobody: its text forms are fixed words and it compares in constant time.
// Names gives the kind's words:
//   static constexpr std::string_view kPrefix;  // "KVT1."
//   static constexpr std::string_view kShown;   // String() and streams
//   static constexpr std::string_view kDebug;   // DebugString()
//   static const errs::Error& Missing();        // Authorize without a text
template <class Names>
class BearerCredential {
 public:
  BearerCredential() = default;
  // The credential of a received text: trimmed, and empty unless it begins
  // with the kind's prefix. Never fails.
  static BearerCredential Of(std::string_view text) {
    BearerCredential c;
    c.text_ = ossl::SecretBytes::Adopt(BearerText(text, Names::kPrefix));
    return c;
  }

  bool IsZero() const { return text_.empty(); }
  // Sets "Authorization: Bearer <credential>", replacing any value.
  errs::Result<void> Authorize(httpx::ClientRequest* request) const {
    return AuthorizeBearer(text_, request, Names::Missing());
  }

  std::string String() const { return std::string(Names::kShown); }
  std::string DebugString() const { return std::string(Names::kDebug); }
  friend std::ostream& operator<<(std::ostream& os, const BearerCredential& c) {
    return os << c.String();
  }
  // Without an early exit, as every comparison of a secret.
  friend bool operator==(const BearerCredential& a, const BearerCredential& b) {
    return ossl::ConstantTimeEqual(a.text_.view(), b.text_.view());
  }

 protected:
  const ossl::SecretBytes& text() const { return text_; }

 private:
  ossl::SecretBytes text_;
};

}  // namespace kalvento::accountprotocol
