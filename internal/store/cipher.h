#pragma once

// The sealing the store relies on for encrypted collections and the journal,
// supplied by the application over its keys. Implementations are used by many
// threads at once.

#include <memory>
#include <string>
#include <string_view>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/errs/errs.h"
#include "internal/store/seal_purpose.h"

namespace kalvento::store {

// Opens sealed entries of one tenant and purpose one after another, on one
// thread, with what the cipher can prepare once (a long read of the journal).
class Opener {
 public:
  virtual ~Opener() = default;
  // Cipher::Open into plaintext, replacing what it held.
  virtual errs::Result<void> Open(std::string_view ciphertext, std::string& plaintext) = 0;
};

class Cipher {
 public:
  virtual ~Cipher() = default;

  // Authenticated encryption bound to the tenant and the purpose.
  virtual errs::Result<std::string> Seal(const tenant::ID& tenant, const SealPurpose& purpose,
                                         std::string_view plaintext) const = 0;
  // Opens what Seal produced for the same tenant and purpose; any other
  // tenant or purpose, or a changed byte, fails.
  virtual errs::Result<std::string> Open(const tenant::ID& tenant, const SealPurpose& purpose,
                                         std::string_view ciphertext) const = 0;
  // The deterministic token of the value for this tenant and field: values
  // equal after normalisation give equal tokens, other tenants or fields give
  // unrelated ones. An unknown field is a fault.
  virtual errs::Result<std::string> BlindIndex(const tenant::ID& tenant, std::string_view field,
                                               std::string_view value) const = 0;
  // Wipes the key material the cipher keeps cached between calls (the store
  // calls it when it closes); later calls derive it again.
  virtual void WipeCachedKeys() const {}
  // An opener for many entries of the tenant and purpose; the default opens
  // each with Open.
  virtual errs::Result<std::unique_ptr<Opener>> NewOpener(const tenant::ID& tenant,
                                                          const SealPurpose& purpose) const;
};

}  // namespace kalvento::store
