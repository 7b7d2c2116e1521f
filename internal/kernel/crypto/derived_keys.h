#pragma once

// The data keys a keyring derived, kept per master key, tenant and purpose so
// that each is derived once for the keyring's life instead of on every seal,
// open or token. Wipe (and destruction) clears every cached key's bytes. Safe
// to use from any number of threads at once.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "internal/kernel/crypto/master_key.h"
#include "internal/kernel/crypto/purpose.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::crypto {

class DerivedKeys {
 public:
  DerivedKeys() = default;
  DerivedKeys(const DerivedKeys&) = delete;
  DerivedKeys& operator=(const DerivedKeys&) = delete;

  // The key's data key for the tenant and purpose, derived on first use.
  // The result stays valid after a Wipe; only the cache lets go of it.
  errs::Result<std::shared_ptr<const ossl::SecretBytes>> Get(const MasterKey& key,
                                                             const tenant::ID& tenant,
                                                             Purpose purpose);
  // Drops every cached key; keys still in use are wiped when released.
  void Wipe();
  std::size_t size() const;

 private:
  using Slot = std::tuple<KeyID, std::string, std::string>;  // key, tenant, purpose

  mutable sync::Mutex mu_;
  std::map<Slot, std::shared_ptr<const ossl::SecretBytes>> keys_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::crypto
