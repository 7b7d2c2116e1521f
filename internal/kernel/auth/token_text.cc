#include "internal/kernel/auth/token_text.h"

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/auth/errors.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/ossl/hmac.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::auth::internal {
namespace {

constexpr std::size_t kMACTextLength = 43;
constexpr std::int64_t kFutureSkewSeconds = 60;

bool IsBase64URL(std::string_view text) {
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string MACText(const ossl::HMACKey& key, std::string_view label,
                    std::string_view payload_text) {
  return encoding::kRawURLBase64.Encode(key.Sum({label, std::string_view("\0", 1), payload_text}));
}

}  // namespace

errs::Error Unreadable(std::string_view reason) {
  return apperr::Unauthenticated("auth.required")
      .Wrap(errs::Errorf("%w: %s", kErrUnreadableToken, reason));
}

errs::Error Expired() {
  return apperr::Unauthenticated("auth.session_expired").Wrap(kErrSessionExpired);
}

std::string SignToken(std::string_view prefix, std::string_view key, std::string_view label,
                      std::string_view payload) {
  return SignToken(prefix, ossl::HMACKey(key), label, payload);
}

std::string SignToken(std::string_view prefix, const ossl::HMACKey& key, std::string_view label,
                      std::string_view payload) {
  const std::string payload_text = encoding::kRawURLBase64.Encode(payload);
  std::string token(prefix);
  token += payload_text;
  token += '.';
  token += MACText(key, label, payload_text);
  return token;
}

errs::Result<std::string> OpenToken(std::string_view token, std::string_view prefix,
                                    std::string_view prefix_reason, std::string_view key,
                                    std::string_view label) {
  return OpenToken(token, prefix, prefix_reason, ossl::HMACKey(key), label);
}

errs::Result<std::string> OpenToken(std::string_view token, std::string_view prefix,
                                    std::string_view prefix_reason, const ossl::HMACKey& key,
                                    std::string_view label) {
  if (!token.starts_with(prefix)) return errs::Fail(Unreadable(prefix_reason));
  const std::string_view rest = token.substr(prefix.size());
  const std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == rest.size()) {
    return errs::Fail(Unreadable("missing payload or signature"));
  }
  const std::string_view payload_text = rest.substr(0, dot);
  const std::string_view mac_text = rest.substr(dot + 1);
  if (mac_text.size() != kMACTextLength || !IsBase64URL(mac_text)) {
    return errs::Fail(Unreadable("malformed signature"));
  }
  if (!IsBase64URL(payload_text)) return errs::Fail(Unreadable("malformed payload"));
  if (!ossl::ConstantTimeEqual(MACText(key, label, payload_text), mac_text)) {
    return errs::Fail(Unreadable("signature does not verify"));
  }
  auto payload = encoding::kRawURLBase64.DecodeLenient(payload_text);
  if (!payload) return errs::Fail(Unreadable("payload is not base64url"));
  return *std::move(payload);
}

std::int64_t UnixSeconds(clock::Instant t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

void AppendUint64(std::string& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

std::uint64_t ReadUint64(std::string_view bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return v;
}

errs::Result<TokenTimes> CheckTimes(std::int64_t issued, std::int64_t expires,
                                    std::int64_t max_lifetime_seconds,
                                    std::string_view lifetime_reason, std::int64_t now_seconds) {
  // Whole seconds against a clock with a fraction: issued > now + 60s holds
  // exactly when issued > floor(now) + 60, and now >= expires exactly when
  // floor(now) >= expires, so no sub-second arithmetic is needed.
  if (issued > now_seconds + kFutureSkewSeconds) {
    return errs::Fail(Unreadable("issued in the future"));
  }
  if (expires <= issued) return errs::Fail(Unreadable("expires before it was issued"));
  // expires > issued, so the unsigned difference is exact even where the
  // signed one would overflow.
  const std::uint64_t lifetime =
      static_cast<std::uint64_t>(expires) - static_cast<std::uint64_t>(issued);
  if (lifetime > static_cast<std::uint64_t>(max_lifetime_seconds)) {
    return errs::Fail(Unreadable(lifetime_reason));
  }
  if (now_seconds >= expires) return errs::Fail(Expired());
  // Both lie within a lifetime of now; only a clock at the very end of the
  // range could leave one outside it.
  auto issued_at = clock::FromUnixSeconds(issued);
  auto expires_at = clock::FromUnixSeconds(expires);
  if (!issued_at || !expires_at) return errs::Fail(Unreadable("time outside the supported range"));
  return TokenTimes{*issued_at, *expires_at};
}

}  // namespace kalvento::auth::internal
