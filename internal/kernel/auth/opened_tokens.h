#pragma once

// Session tokens this thread has opened before. Opening a token (its MAC,
// its base64 and its payload) gives the same claims every time for the same
// bytes under the same key, so a repeat of a cookie skips that work; what
// depends on the moment (expiry, the idle record, revocation) is checked by
// the caller on every request all the same.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/kernel/auth/signer.h"

namespace kalvento::auth::internal {

// The claims of a token whose MAC verified and whose times held when it was
// opened (they are checked again on every use).
struct OpenedSession {
  Identity identity;
  std::int64_t issued = 0;
  std::int64_t expires = 0;
  // ActivityKey of the token.
  std::string activity_key;
  // The session and key as handed out, made once when the token is opened.
  std::shared_ptr<const VerifiedToken> verified;
};

// A signer's own number, never given twice in a process: the memo's entries
// are bound to the key that verified them, and a signer made later (a new
// key, a derived device key) finds none of them.
std::uint64_t NewSignerGeneration();

// What this thread remembered for exactly these token bytes under the signer
// of that generation; nullptr when nothing. The pointer is valid until this
// thread's next Remember.
const OpenedSession* Recall(std::uint64_t generation, std::string_view token);
// Keeps a token that verified, in a slot of a small per-thread table (no
// lock: each thread keeps its own); an older token in that slot is dropped.
// The token bytes are held in memory that is wiped when they are dropped.
// Returns the kept claims, valid as Recall's are.
const OpenedSession& Remember(std::uint64_t generation, std::string_view token,
                              OpenedSession opened);

}  // namespace kalvento::auth::internal
