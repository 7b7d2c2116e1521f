/*
 * Turns a token text into checked claims in a fixed sequence: split and decode, validate the
 * claims, verify the signature, then bound the lifetime. The signature covers the canonical form
 * rebuilt from the decoded claims, not the JSON bytes received, so JSON member order and blanks do
 * not affect it. The JsonFields tables give the names the members have in JSON.
 */
#include "internal/protocols/accountprotocol/profile_token.h"

#include "internal/platform/encoding/base64.h"
#include "internal/platform/ossl/ed25519.h"

namespace kalvento::accountprotocol {
namespace {

// %w keeps kErrInvalidMessage in the chain, so callers can match it with errs::Is while the text
// names the fault.
errs::Error TokenFault(std::string_view what) {
  return errs::Errorf("%w: profile token %s", kErrInvalidMessage, what);
}

// True for an empty view, so a payload that ends right after its JSON value passes.
bool OnlyJsonBlanks(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

errs::Result<ProfileToken> DecodeProfileToken(std::string_view text) {
  if (!text.starts_with(kProfileTokenPrefix)) return errs::Fail(TokenFault("has the wrong prefix"));
  text.remove_prefix(kProfileTokenPrefix.size());
  // With the prefix gone exactly one dot may remain: "KVP1.abc.def" has become "abc.def" with dot
  // at 3, and the second search starts at 4.
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos || text.find('.', dot + 1) != std::string_view::npos) {
    return errs::Fail(TokenFault("has the wrong number of segments"));
  }
  const std::string_view payload_text = text.substr(0, dot);
  const std::string_view signature_text = text.substr(dot + 1);
  auto payload = encoding::kRawURLBase64.DecodeLenient(payload_text);
  if (!payload) return errs::Fail(TokenFault("payload is not base64url"));
  // The lenient decoder lets through line breaks and set unused bits in the last character.
  // Comparing the re-encoded bytes with the input refuses such variants, so one payload has one
  // accepted spelling.
  if (encoding::kRawURLBase64.Encode(*payload) != payload_text) {
    return errs::Fail(TokenFault("payload is not canonical base64url"));
  }
  auto signature = encoding::kRawURLBase64.DecodeLenient(signature_text);
  if (!signature || signature->size() != kSignatureSize) {
    return errs::Fail(TokenFault("signature is invalid"));
  }
  if (encoding::kRawURLBase64.Encode(*signature) != signature_text) {
    return errs::Fail(TokenFault("signature is not canonical base64url"));
  }
  ProfileToken claims;
  jsonx::DecodeOptions options = jsonx::DecodeOptions::Strict();
  // Stops after the first JSON value and returns the offset where it ended. The rest is checked
  // below: a trailing space passes, a second value does not.
  auto end = jsonx::DecodeFirst(*payload, claims, options);
  if (!end) {
    return errs::Fail(
        errs::Errorf("%w: profile token payload: %v", kErrInvalidMessage, end.error()));
  }
  if (!OnlyJsonBlanks(std::string_view(*payload).substr(*end))) {
    return errs::Fail(TokenFault("payload has trailing data"));
  }
  return claims;
}

}  // namespace

const jsonx::Fields<ProfileToken>& ProfileToken::JsonFields() {
  static const jsonx::Fields<ProfileToken> fields{
      jsonx::Field<&ProfileToken::id>("jti"),
      jsonx::Field<&ProfileToken::instance_id>("instanceId"),
      jsonx::Field<&ProfileToken::pharmacy_id>("pharmacyId"),
      jsonx::Field<&ProfileToken::user_id>("userId"),
      jsonx::Field<&ProfileToken::role>("role"),
      jsonx::Field<&ProfileToken::issued_at>("issuedAt"),
      jsonx::Field<&ProfileToken::expires_at>("expiresAt"),
  };
  return fields;
}

errs::Result<void> ProfileToken::Validate() const {
  KV_TRY(internal::CheckIdentifier("jti", id));
  KV_TRY(internal::CheckIdentifier("instanceId", instance_id));
  KV_TRY(internal::CheckIdentifier("pharmacyId", pharmacy_id));
  KV_TRY(internal::CheckIdentifier("userId", user_id));
  KV_TRY(internal::CheckText("role", role, 32));
  if (issued_at.IsZero() || expires_at.IsZero()) {
    return errs::Fail(TokenFault("needs issuedAt and expiresAt"));
  }
  // Equal instants fail too. The lifetime check in VerifyProfileToken has only an upper bound and
  // relies on this one for the order.
  if (!issued_at.Before(expires_at))
    return errs::Fail(TokenFault("expiresAt is not after issuedAt"));
  return {};
}

// Signer and verifier must build the same bytes, so the order and kind of these calls are part of
// the token format: swapping or adding one makes existing signatures fail.
std::string ProfileToken::Canonical() const {
  return accountprotocol::Canonical(kProfileTokenLabel)
      .Text(id)
      .Text(instance_id)
      .Text(pharmacy_id)
      .Text(user_id)
      .Text(role)
      .Timestamp(issued_at)
      .Timestamp(expires_at)
      .Take();
}

errs::Result<ProfileToken> VerifyProfileToken(std::string_view text, std::string_view public_key) {
  if (public_key.size() != kPublicKeySize) {
    return errs::Fail(errs::Errorf("%w: public key is %d bytes, want %d", kErrInvalidKey,
                                   public_key.size(), kPublicKeySize));
  }
  KV_ASSIGN_OR_RETURN(ProfileToken claims, DecodeProfileToken(text));
  KV_TRY(claims.Validate());
  // DecodeProfileToken has established that a single dot follows the prefix, so the last dot is
  // the one before the signature.
  const std::size_t dot = text.rfind('.');
  auto signature = encoding::kRawURLBase64.DecodeLenient(text.substr(dot + 1));
  if (!signature || !ossl::Ed25519Verify(public_key, claims.Canonical(), *signature)) {
    return errs::Fail(kErrSignatureInvalid);
  }
  const auto lifetime = claims.expires_at.Sub(claims.issued_at);
  if (lifetime > kMaxProfileTokenLifetime) {
    return errs::Fail(errs::Errorf("%w: profile token lifetime is %s, max %s", kErrInvalidMessage,
                                   lifetime, std::chrono::nanoseconds(kMaxProfileTokenLifetime)));
  }
  return claims;
}

const jsonx::Fields<ProfileChangeRequest>& ProfileChangeRequest::JsonFields() {
  static const jsonx::Fields<ProfileChangeRequest> fields{
      jsonx::Field<&ProfileChangeRequest::display_name>("displayName"),
  };
  return fields;
}

const jsonx::Fields<User>& User::JsonFields() {
  static const jsonx::Fields<User> fields{
      jsonx::Field<&User::display_name>("displayName"),
      jsonx::Field<&User::avatar_url>("avatarUrl"),
      jsonx::Field<&User::role>("role"),
  };
  return fields;
}

}  // namespace kalvento::accountprotocol
