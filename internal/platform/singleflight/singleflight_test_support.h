#pragma once

// What tests of code over a singleflight group share.

#include "internal/platform/singleflight/singleflight.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::singleflight::internal {

// Sees how many callers hold a key's running call, so tests can go on only
// once their waiters are certainly waiting.
struct GroupProbe {
  template <class K, class V>
  static long Holders(const Group<K, V>& group, const K& key) {
    sync::MutexLock lock(group.mu_);
    auto it = group.calls_.find(key);
    return it == group.calls_.end() ? 0 : it->second.use_count() - 1;
  }
};

}  // namespace kalvento::singleflight::internal
