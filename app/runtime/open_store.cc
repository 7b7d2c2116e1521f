#include "app/runtime/open_store.h"

#include <sys/stat.h>

#include <chrono>
#include <limits>

#include "app/installation/native_server_database_error.h"
#include "app/runtime/demonstration.h"
#include "internal/kernel/datadir/data_dir.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/repository/readcache/cache.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/store/blob/guarded.h"
#include "internal/store/blob/latch.h"
#include "internal/store/changefeed/observed.h"
#include "internal/store/changefeed/tracker.h"
#include "internal/store/postgres/preparation.h"
#include "internal/store/sealing/store_cipher.h"

namespace kalvento::app::runtime {
namespace {

constexpr std::chrono::seconds kNativeOpenDeadline{15};

errs::Result<void> PrepareDataDir(const startup::Config& config) {
  if (config.PersonalInstallation()) {
    // Everything this process creates stays the user's alone.
    ::umask(077);
    return keyvault::EnsurePrivateDirectory(config.DataDir());
  }
  return startup::EnsureDataDir(config.DataDir());
}

}  // namespace

std::int32_t PoolSizeFor(const startup::Config& config, bool own_runtime) {
  std::int64_t n = config.Inner().database.max_open_conns;
  if ((config.NativeServer() || own_runtime) && n == 1) n = 2;
  if (n > std::numeric_limits<std::int32_t>::max()) n = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(n);
}

errs::Result<std::shared_ptr<store::postgres::Store>> OpenBackend(const startup::Config& config,
                                                                  bool own_runtime) {
  if (config.Network()) return errs::Fail(kErrNetworkRuntime);
  const config::DatabaseConfig& db = config.Inner().database;
  if (db.driver != config::kPostgres) {
    return errs::Fail(errs::Errorf("unknown database driver %v", db.driver.String()));
  }
  auto made = store::sealing::NewStoreCipher(config.Inner().master_key.view());
  if (!made) return errs::Fail(made.error());
  std::shared_ptr<const store::Cipher> cipher = std::move(*made);

  const bool native = config.NativeServer().has_value();
  own_runtime = own_runtime || native;
  std::vector<store::postgres::Option> options{
      store::postgres::WithMaxConns(PoolSizeFor(config, own_runtime))};
  if (own_runtime) options.push_back(store::postgres::WithOwnerRuntime());
  if (db.sealed_dsn) options.push_back(store::postgres::WithSealedDSN());
  if (!db.app_role.empty()) options.push_back(store::postgres::WithAppRole(db.app_role));
  // Processes keep copies of these; each hears the others' writes.
  options.push_back(
      store::postgres::WithAnnouncedCollections(repository::readcache::CachedCollections()));

  ctx::Context c = ctx::Background();
  ctx::CancelFunc cancel = [] {};
  if (native) std::tie(c, cancel) = ctx::WithTimeout(c, kNativeOpenDeadline);
  // The installed server names what an operator can mend (the window
  // explains it); other starts keep the store's own error.
  auto database_error = [native](const errs::Error& err) {
    return native ? installation::NativeServerDatabaseError(err) : err;
  };
  auto opened = store::postgres::Open(c, db.dsn, std::move(cipher), options);
  if (!opened) {
    cancel();
    return errs::Fail(database_error(opened.error()));
  }
  std::shared_ptr<store::postgres::Store> backend = std::move(*opened);
  if (own_runtime) {
    // The development server runs on a database scripts prepare; only the
    // installed server answers for the runtime contract.
    errs::Result<void> checked;
    if (native) checked = store::postgres::Preparation(*backend).VerifyRuntime(c);
    if (checked) checked = backend->AcquireExclusiveRuntime(c);
    if (!checked) {
      cancel();
      errs::Discard(backend->Close());  // the check's failure is the one to report
      return errs::Fail(database_error(checked.error()));
    }
  }
  cancel();
  return backend;
}

errs::Result<StoreLayers> OpenStoreLayers(const logx::Logger& /*log*/,
                                          const startup::Config& config, bool own_runtime) {
  if (config.Recovery()) return errs::Fail(bootstrap::kErrRecoveryMaintenance);
  if (config.Network()) return errs::Fail(kErrNetworkRuntime);
  KV_TRY(PrepareDataDir(config));
  KV_ASSIGN_OR_RETURN(std::shared_ptr<store::postgres::Store> backend,
                      OpenBackend(config, own_runtime));
  // A fresh epoch per opened store, so clients see a new one after a start.
  auto observed = store::changefeed::Observe(backend, store::changefeed::New());
  return StoreLayers{.guarded = store::blob::Guard(std::move(observed), store::blob::NewLatch()),
                     .backend = backend.get()};
}

errs::Result<std::shared_ptr<store::blob::Guarded>> OpenStore(const logx::Logger& log,
                                                              const startup::Config& config,
                                                              bool own_runtime) {
  KV_ASSIGN_OR_RETURN(StoreLayers layers, OpenStoreLayers(log, config, own_runtime));
  return std::move(layers.guarded);
}

void AnnounceMasterKeyExposure(const logx::Logger* log, const startup::Config& config) {
  if (log == nullptr || !config.Inner().MasterKeyReadableByGroup()) return;
  log->Warn("the master key can be read by every account in its group", "keyFile",
            config.Inner().MasterKeyFile(), "meaning",
            "the database's at-rest encryption protects it from a stolen disk, not from another "
            "account on this machine",
            "remedy",
            "give the key a group only the application belongs to, or accept that every account "
            "in it can read the records");
}

}  // namespace kalvento::app::runtime
