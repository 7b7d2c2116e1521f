#include "internal/protocols/profileauth/credential.h"

#include "internal/platform/jsonx/writer.h"
#include "internal/protocols/accountprotocol/bearer.h"

namespace kalvento::profileauth {

Credential New(std::string_view text) {
  Credential c;
  c.text_ = ossl::SecretBytes::Adopt(
      accountprotocol::BearerText(text, accountprotocol::kProfileTokenPrefix));
  return c;
}

errs::Result<void> Credential::Authorize(httpx::ClientRequest* request) const {
  if (text_.empty() || request == nullptr) return errs::Fail(kErrCredentialMissing);
  std::string value = "Bearer ";
  value += text_.view();
  request->header.Set("Authorization", value);
  ossl::Wipe(value);
  return {};
}

errs::Result<accountprotocol::ProfileToken> Credential::Verify(std::string_view public_key,
                                                               clock::Instant now) const {
  return VerifyWithFutureSkew(public_key, now, std::chrono::nanoseconds::zero());
}

errs::Result<accountprotocol::ProfileToken> Credential::VerifyWithFutureSkew(
    std::string_view public_key, clock::Instant now, std::chrono::nanoseconds skew) const {
  if (text_.empty() || text_.size() > kMaxCredentialBytes || clock::IsZero(now) ||
      skew < std::chrono::nanoseconds::zero() || skew > kMaxFutureSkew) {
    return errs::Fail(kErrCredentialInvalid);
  }
  auto claims = accountprotocol::VerifyProfileToken(text_.view(), public_key);
  if (!claims) return errs::Fail(kErrCredentialInvalid);
  if (claims->issued_at.Instant() > now + skew) return errs::Fail(kErrCredentialInvalid);
  if (!(now < claims->expires_at.Instant())) return errs::Fail(kErrCredentialInvalid);
  return claims;
}

void JsonWrite(jsonx::Writer& w, const Credential&) { w.Null(); }

}  // namespace kalvento::profileauth
