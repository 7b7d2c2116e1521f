/*
 * Keeps each pharmacy's order history as encoded text in a map and converts it on every save and
 * load. Both operations pass through Enter first, which counts the call and runs the hook, and
 * only then reach the map through Text or Plant. The mutex is held for short stretches and is
 * released before one of these methods calls another that takes it.
 */
#include "internal/integrations/shop/shoptest/history_store.h"

#include <utility>

namespace kalvento::integrations::shop::shoptest {

void MemoryHistoryStore::set_hook(Hook hook) {
  sync::MutexLock lock(mu_);
  hook_ = std::move(hook);
}

int MemoryHistoryStore::calls(std::string_view operation) const {
  sync::MutexLock lock(mu_);
  auto it = calls_.find(operation);
  return it == calls_.end() ? 0 : it->second;
}

std::optional<std::string> MemoryHistoryStore::Text(const tenant::ID& pharmacy) const {
  sync::MutexLock lock(mu_);
  auto it = stored_.find(pharmacy);
  if (it == stored_.end()) return std::nullopt;
  return it->second;
}

void MemoryHistoryStore::Plant(const tenant::ID& pharmacy, std::string text) {
  sync::MutexLock lock(mu_);
  stored_[pharmacy] = std::move(text);
}

errs::Result<void> MemoryHistoryStore::Enter(const ctx::Context& c, std::string_view operation) {
  Hook hook;
  {
    sync::MutexLock lock(mu_);
    // Counted before the hook runs, so a call that the hook fails or holds back is counted too.
    ++calls_[std::string(operation)];
    hook = hook_;
  }
  // Outside the lock: a hook may block until the test lets it go.
  if (hook) KV_TRY(hook(c, operation));
  return {};
}

errs::Result<std::optional<HistorySnapshot>> MemoryHistoryStore::LoadHistory(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_TRY(Enter(c, "LoadHistory"));
  const std::optional<std::string> text = Text(pharmacy);
  // Nothing stored is a success with an empty optional; a stored text that does not decode is an
  // error.
  if (!text) return std::optional<HistorySnapshot>();
  KV_ASSIGN_OR_RETURN(HistorySnapshot snapshot, DecodeHistory(*text));
  return std::optional<HistorySnapshot>(std::move(snapshot));
}

errs::Result<void> MemoryHistoryStore::SaveHistory(const ctx::Context& c,
                                                   const tenant::ID& pharmacy,
                                                   const HistorySnapshot& snapshot) {
  KV_TRY(Enter(c, "SaveHistory"));
  // Encoding comes before Plant, so a snapshot that cannot be encoded leaves the earlier text in
  // place.
  KV_ASSIGN_OR_RETURN(std::string text, EncodeHistory(snapshot));
  Plant(pharmacy, std::move(text));
  return {};
}

}  // namespace kalvento::integrations::shop::shoptest
