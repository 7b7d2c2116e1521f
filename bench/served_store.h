#pragma once

// The store a served benchmark's routes read, with the runtime's layers:
// the read cache over a store whose writes the change feed observes,
// trusted at once (no other process writes into a bench's schema).

#include <memory>

#include "internal/repository/readcache/cached_store.h"
#include "internal/store/changefeed/observed.h"
#include "internal/store/store.h"

namespace kalvento::bench {

// observed: a store made by store::changefeed::Observe.
inline std::shared_ptr<store::Store> CachedOver(const std::shared_ptr<store::Store>& observed) {
  auto cache =
      std::make_shared<repository::readcache::Cache>(repository::readcache::CachedCollections());
  repository::readcache::Cache::Listen(cache, *store::changefeed::FromStore(*observed));
  cache->Trust(true);
  return repository::readcache::CachedStore::Over(observed, cache);
}

}  // namespace kalvento::bench
