#pragma once

// The store a served benchmark's routes read, with the runtime's layers:
// the read cache over a store whose writes the change feed observes,
// trusted at once (no other process writes into a bench's schema).

#include <memory>

#include "internal/repository/readcache/cached_store.h"
#include "internal/store/changefeed/observed.h"
#include "internal/store/store.h"

namespace kalvento::bench {

// The read cache's layer and the cache itself, which the repositories
// built over the layer are named as the runtime names it to them.
struct CachedStack {
  std::shared_ptr<store::Store> store;
  std::shared_ptr<repository::readcache::Cache> cache;
};

// observed: a store made by store::changefeed::Observe.
inline CachedStack CachedOver(const std::shared_ptr<store::Store>& observed) {
  auto cache =
      std::make_shared<repository::readcache::Cache>(repository::readcache::CachedCollections());
  repository::readcache::Cache::Listen(cache, *store::changefeed::FromStore(*observed));
  cache->Trust(true);
  return {.store = repository::readcache::CachedStore::Over(observed, cache),
          .cache = std::move(cache)};
}

}  // namespace kalvento::bench
