/*
 * Adds clock checks to token verification and reduces every failure to kErrCredentialInvalid, so
 * callers learn that a credential failed but not why.
 */
#include "internal/protocols/profileauth/credential.h"

#include "internal/platform/jsonx/writer.h"

namespace kalvento::profileauth {

Credential New(std::string_view text) { return Credential(Credential::Of(text)); }

errs::Result<accountprotocol::ProfileToken> Credential::Verify(std::string_view public_key,
                                                               clock::Instant now) const {
  return VerifyWithFutureSkew(public_key, now, std::chrono::nanoseconds::zero());
}

errs::Result<accountprotocol::ProfileToken> Credential::VerifyWithFutureSkew(
    std::string_view public_key, clock::Instant now, std::chrono::nanoseconds skew) const {
  // Length and arguments are checked before any decoding, so an oversized text costs no base64 or
  // signature work.
  if (text().empty() || text().size() > kMaxCredentialBytes || clock::IsZero(now) ||
      skew < std::chrono::nanoseconds::zero() || skew > kMaxFutureSkew) {
    return errs::Fail(kErrCredentialInvalid);
  }
  auto claims = accountprotocol::VerifyProfileToken(text().view(), public_key);
  if (!claims) return errs::Fail(kErrCredentialInvalid);
  // Skew moves only the start: for 08:30 to 09:00 and five minutes, 08:25 is accepted and 09:00
  // itself is refused.
  if (claims->issued_at.Instant() > now + skew) return errs::Fail(kErrCredentialInvalid);
  if (!(now < claims->expires_at.Instant())) return errs::Fail(kErrCredentialInvalid);
  return claims;
}

void JsonWrite(jsonx::Writer& w, const Credential&) { w.Null(); }

}  // namespace kalvento::profileauth
