#include "internal/kernel/auth/opened_tokens.h"

#include <array>
#include <cstdint>
#include <functional>
#include <utility>

#include "internal/platform/ossl/secret.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::auth::internal {
namespace {

// A pharmacy's page holds one cookie; a few dozen staff and workstations fit
// many times over.
constexpr std::size_t kSlots = 64;
// The slot is chosen by the end of the token: its MAC text, which is as
// good as random and the same whatever the claims' length.
constexpr std::size_t kHashedTail = 16;

struct Slot {
  std::uint64_t generation = 0;  // 0: empty
  ossl::SecretBytes token;
  OpenedSession opened;
};

std::array<Slot, kSlots>& Slots() {
  thread_local std::array<Slot, kSlots> slots;
  return slots;
}

Slot& SlotFor(std::string_view token) {
  const std::string_view tail =
      token.size() > kHashedTail ? token.substr(token.size() - kHashedTail) : token;
  return Slots()[std::hash<std::string_view>{}(tail) % kSlots];
}

}  // namespace

std::uint64_t NewSignerGeneration() { return sync::NewSerial(); }

const OpenedSession* Recall(std::uint64_t generation, std::string_view token) {
  const Slot& slot = SlotFor(token);
  // Compared without early exit: the caller's bytes are outside input, the
  // kept ones a live credential.
  if (slot.generation != generation || !ossl::ConstantTimeEqual(slot.token.view(), token)) {
    return nullptr;
  }
  return &slot.opened;
}

const OpenedSession& Remember(std::uint64_t generation, std::string_view token,
                              OpenedSession opened) {
  Slot& slot = SlotFor(token);
  slot.generation = generation;
  slot.token = ossl::SecretBytes(token);
  slot.opened = std::move(opened);
  return slot.opened;
}

}  // namespace kalvento::auth::internal
