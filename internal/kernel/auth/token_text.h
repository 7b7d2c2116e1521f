#pragma once

// The shape both signed token kinds share: prefix, payload text, "." and a
// 43-character MAC text, all unpadded base64url, the MAC an HMAC-SHA256 over
// a label, one zero byte and the payload text as sent.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/hmac.h"

namespace kalvento::auth::internal {

// The auth.required fault whose cause is "<kErrUnreadableToken>: <reason>".
errs::Error Unreadable(std::string_view reason);
// The auth.session_expired fault with kErrSessionExpired as its cause.
errs::Error Expired();

// prefix + base64url(payload) + "." + base64url(HMAC(key, label 0x00 text)).
// The signers pass their prepared key; the raw key prepares one per call.
std::string SignToken(std::string_view prefix, const ossl::HMACKey& key, std::string_view label,
                      std::string_view payload);
std::string SignToken(std::string_view prefix, std::string_view key, std::string_view label,
                      std::string_view payload);

// Checks the prefix (refused with prefix_reason), the shape, the alphabet and
// the MAC, in that order, then decodes the payload. Every refusal is an
// Unreadable fault.
errs::Result<std::string> OpenToken(std::string_view token, std::string_view prefix,
                                    std::string_view prefix_reason, const ossl::HMACKey& key,
                                    std::string_view label);
errs::Result<std::string> OpenToken(std::string_view token, std::string_view prefix,
                                    std::string_view prefix_reason, std::string_view key,
                                    std::string_view label);

// Whole seconds since 1970 (rounded down) of an instant.
std::int64_t UnixSeconds(clock::Instant t);

// Big-endian integers inside payloads.
void AppendUint64(std::string& out, std::uint64_t v);
std::uint64_t ReadUint64(std::string_view bytes);

struct TokenTimes {
  clock::Instant issued;
  clock::Instant expires;
};

// The time checks both token kinds make once the payload is read: issued at
// most 60 seconds ahead of now, expiring after it was issued and at most
// max_lifetime_seconds later (refused with lifetime_reason), not yet expired.
// Made on the signed counts, so a payload's time far outside what an instant
// holds meets these refusals before it becomes one.
errs::Result<TokenTimes> CheckTimes(std::int64_t issued, std::int64_t expires,
                                    std::int64_t max_lifetime_seconds,
                                    std::string_view lifetime_reason, std::int64_t now_seconds);

}  // namespace kalvento::auth::internal
