/*
 * Caches derived keys in a map under one mutex, taken for the lookup and again for the insert but
 * not for the derivation between them. Entries are shared pointers, so a caller's key outlives its
 * removal from the map.
 */
#include "internal/kernel/crypto/derived_keys.h"

#include <utility>

#include "internal/platform/sync/sync.h"

namespace kalvento::crypto {

errs::Result<std::shared_ptr<const ossl::SecretBytes>> DerivedKeys::Get(const MasterKey& key,
                                                                        const tenant::ID& tenant,
                                                                        Purpose purpose) {
  Slot slot{key.ID(), tenant.String(), purpose.String()};
  {
    sync::MutexLock lock(mu_);
    if (auto found = keys_.find(slot); found != keys_.end()) return found->second;
  }
  // Derived outside the lock; a concurrent first use derives the same bytes.
  KV_ASSIGN_OR_RETURN(ossl::SecretBytes derived, key.DeriveKey(tenant, purpose));
  auto shared = std::make_shared<const ossl::SecretBytes>(std::move(derived));
  sync::MutexLock lock(mu_);
  // try_emplace keeps an entry another thread put in meanwhile, so both callers get the same
  // object and this copy is dropped.
  return keys_.try_emplace(std::move(slot), std::move(shared)).first->second;
}

void DerivedKeys::Wipe() {
  // Declared outside the locked block so that the swapped-out keys are released after the mutex.
  std::map<Slot, std::shared_ptr<const ossl::SecretBytes>> dropped;
  {
    sync::MutexLock lock(mu_);
    dropped.swap(keys_);
  }
}

std::size_t DerivedKeys::size() const {
  sync::MutexLock lock(mu_);
  return keys_.size();
}

}  // namespace kalvento::crypto
