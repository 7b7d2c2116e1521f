#pragma once

// One context-aware lock per key, made on first use and dropped when its
// last holder or waiter leaves: work on one key runs one at a time, work on
// different keys runs side by side.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/contextlock/contextlock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/annotations.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::contextlock {

class KeyedMutex {
 public:
  KeyedMutex() = default;
  KeyedMutex(const KeyedMutex&) = delete;
  KeyedMutex& operator=(const KeyedMutex&) = delete;

  // Runs fn while holding the key's lock and returns its result; the
  // context's fault, without running fn, when c ends while waiting.
  errs::Result<void> Run(const ctx::Context& c, std::string_view key,
                         const std::function<errs::Result<void>()>& fn);

  // Keys with a holder or a waiter (for tests: nothing is kept after use).
  std::size_t KeysInUse() const;

 private:
  struct Entry {
    Mutex mu KV_GUARDS_OPERATION("the work run under the key");
    int users = 0;  // holders and waiters; guarded by KeyedMutex::mu_
  };
  // The key's entry, counted as used once more.
  std::shared_ptr<Entry> Enter(std::string_view key);
  void Leave(std::string_view key, Entry& entry);

  mutable sync::Mutex mu_;
  std::map<std::string, std::shared_ptr<Entry>, std::less<>> entries_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::contextlock
