/*
 * Supplies the default opener of a cipher: NewOpener binds cipher, tenant and purpose into one
 * object, whose Open hands each ciphertext to Cipher::Open.
 */
#include "internal/store/cipher.h"

#include <utility>

namespace kalvento::store {
namespace {

class EachOpened final : public Opener {
 public:
  EachOpened(const Cipher& cipher, tenant::ID tenant, SealPurpose purpose)
      : cipher_(cipher), tenant_(std::move(tenant)), purpose_(std::move(purpose)) {}
  errs::Result<void> Open(std::string_view ciphertext, std::string& plaintext) override {
    KV_ASSIGN_OR_RETURN(plaintext, cipher_.Open(tenant_, purpose_, ciphertext));
    return {};
  }

 private:
  // Held by reference, so the cipher must outlive the openers it gives out; tenant and purpose are
  // copies.
  const Cipher& cipher_;
  tenant::ID tenant_;
  SealPurpose purpose_;
};

}  // namespace

errs::Result<std::unique_ptr<Opener>> Cipher::NewOpener(const tenant::ID& tenant,
                                                        const SealPurpose& purpose) const {
  return std::unique_ptr<Opener>(std::make_unique<EachOpened>(*this, tenant, purpose));
}

}  // namespace kalvento::store
