#include "app/startup/recovery_database.h"

#include <utility>
#include <vector>

#include "internal/store/postgres/preparation.h"
#include "internal/store/postgres/store.h"
#include "internal/store/sealing/store_cipher.h"

namespace kalvento::app::startup {
namespace {

class PostgresTargetStores final : public nativebackups::TargetStores {
 public:
  explicit PostgresTargetStores(std::shared_ptr<const ossl::SecretBytes> key)
      : key_(std::move(key)) {}

  errs::Result<std::shared_ptr<store::Store>> Open(const ctx::Context& c,
                                                   const recoverytarget::TargetDSN& dsn,
                                                   bool prepare) override {
    if (key_ == nullptr) return errs::Fail(errs::New("app: the recovery target needs the key"));
    KV_ASSIGN_OR_RETURN(std::unique_ptr<store::sealing::StoreCipher> cipher,
                        store::sealing::NewStoreCipher(key_->view()));
    const std::vector<store::postgres::Option> options{store::postgres::WithSealedDSN(),
                                                       store::postgres::WithOwnerRuntime(),
                                                       store::postgres::WithMaxConns(2)};
    KV_ASSIGN_OR_RETURN(std::shared_ptr<store::postgres::Store> st,
                        store::postgres::Open(c, dsn.text, std::move(cipher), options));
    if (prepare) {
      if (errs::Result<void> prepared = store::postgres::Preparation(*st).PrepareSelfRuntime(c);
          !prepared) {
        errs::Discard(st->Close());  // the preparation's failure is the one to report
        return errs::Fail(prepared.error());
      }
    }
    return std::shared_ptr<store::Store>(std::move(st));
  }

 private:
  const std::shared_ptr<const ossl::SecretBytes> key_;
};

}  // namespace

std::shared_ptr<nativebackups::TargetStores> RecoveryTargetStores(
    std::shared_ptr<const ossl::SecretBytes> master_key) {
  return std::make_shared<PostgresTargetStores>(std::move(master_key));
}

}  // namespace kalvento::app::startup
