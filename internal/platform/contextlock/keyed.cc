/*
 * Runs work under a lock looked up by key in a shared map. Run counts itself into the key's entry,
 * waits on that entry's lock without holding mu_, and counts itself out on leaving; the last user
 * erases the entry.
 */
#include "internal/platform/contextlock/keyed.h"

#include <string>

namespace kalvento::contextlock {

std::shared_ptr<KeyedMutex::Entry> KeyedMutex::Enter(std::string_view key) {
  sync::MutexLock lock(mu_);
  auto found = entries_.find(key);
  if (found == entries_.end()) {
    found = entries_.emplace(std::string(key), std::make_shared<Entry>()).first;
  }
  ++found->second->users;
  return found->second;
}

void KeyedMutex::Leave(std::string_view key, Entry& entry) {
  sync::MutexLock lock(mu_);
  if (--entry.users > 0) return;
  if (auto found = entries_.find(key); found != entries_.end() && found->second.get() == &entry) {
    entries_.erase(found);
  }
}

errs::Result<void> KeyedMutex::Run(const ctx::Context& c, std::string_view key,
                                   const std::function<errs::Result<void>()>& fn) {
  // Counted before the wait, so a leaving holder cannot erase an entry that someone still waits
  // on.
  const std::shared_ptr<Entry> entry = Enter(key);
  if (auto locked = entry->mu.LockContext(c); !locked) {
    Leave(key, *entry);
    return locked;
  }
  // A destructor also covers an fn that throws. It unlocks first, while this caller still counts
  // as a user.
  struct Release {
    KeyedMutex& self;
    std::string_view key;
    Entry& entry;
    ~Release() {
      entry.mu.Unlock();
      self.Leave(key, entry);
    }
  } release{*this, key, *entry};
  return fn();
}

std::size_t KeyedMutex::KeysInUse() const {
  sync::MutexLock lock(mu_);
  return entries_.size();
}

}  // namespace kalvento::contextlock
