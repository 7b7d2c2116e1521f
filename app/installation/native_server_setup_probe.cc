#include "app/installation/native_server_setup_probe.h"

#include "app/installation/native_server_database_error.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/pgdsn/pgdsn.h"
#include "internal/services/server/serverinstallation/native_server_database.h"
#include "internal/store/postgres/preparation.h"
#include "internal/store/sealing/store_cipher.h"

namespace kalvento::app::installation {

errs::Result<std::shared_ptr<store::postgres::Store>> OpenNativeSetupStore(const ctx::Context& ctx,
                                                                           std::string_view dsn,
                                                                           std::string_view key,
                                                                           bool owner_runtime) {
  if (!pgdsn::Parse(dsn)) return errs::Fail(NativeDatabaseInputError());
  errs::Result<std::unique_ptr<store::sealing::StoreCipher>> cipher =
      store::sealing::NewStoreCipher(key);
  if (!cipher) return errs::Fail(apperr::New("internal.unavailable").Wrap(cipher.error()));
  std::vector<store::postgres::Option> options{store::postgres::WithSealedDSN(),
                                               store::postgres::WithMaxConns(1)};
  if (owner_runtime) options.push_back(store::postgres::WithOwnerRuntime());
  errs::Result<std::shared_ptr<store::postgres::Store>> opened =
      store::postgres::Open(ctx, dsn, std::move(*cipher), options);
  if (!opened) return errs::Fail(NativeServerDatabaseError(opened.error()));
  return opened;
}

void CloseNativeSetupStore(const std::shared_ptr<store::postgres::Store>& st) {
  // The check's outcome is decided before its store closes.
  if (st) errs::Discard(st->Close());
}

errs::Result<void> ProbeNativeServerDatabase(const ctx::Context& ctx, std::string_view dsn,
                                             std::string_view key) {
  KV_ASSIGN_OR_RETURN(std::shared_ptr<store::postgres::Store> st,
                      OpenNativeSetupStore(ctx, dsn, key, /*owner_runtime=*/true));
  errs::Result<void> verified = store::postgres::Preparation(*st).VerifyRuntime(ctx);
  CloseNativeSetupStore(st);
  if (!verified) return errs::Fail(NativeServerDatabaseError(verified.error()));
  return {};
}

namespace {

// The strongest word for what a database is used for: a server running on
// it, then an installation's data, then the server's own upkeep.
std::string UseOf(const store::postgres::DatabaseUse& found) {
  if (found.running) return std::string(kDatabaseRunning);
  if (found.installation) return std::string(kDatabaseInstallation);
  if (found.name == kMaintenanceDatabaseName) return std::string(kDatabaseMaintenance);
  return "";
}

}  // namespace

errs::Result<NativeDatabaseList> DiscoverNativeServerDatabases(const ctx::Context& ctx,
                                                               std::string_view dsn) {
  KV_ASSIGN_OR_RETURN(const std::vector<store::postgres::DatabaseUse> found,
                      store::postgres::Preparation::DiscoverDatabaseUse(ctx, dsn, /*sealed=*/true));
  NativeDatabaseList list;
  for (const store::postgres::DatabaseUse& d : found) {
    list.databases.push_back(d.name);
    if (std::string use = UseOf(d); !use.empty()) {
      list.database_use.push_back({.name = d.name, .use = std::move(use)});
    }
  }
  return list;
}

errs::Result<std::string> InspectNativeServerDatabase(const ctx::Context& ctx,
                                                      std::string_view dsn) {
  KV_ASSIGN_OR_RETURN(const store::postgres::DatabaseUse found,
                      store::postgres::Preparation::InspectDatabaseUse(ctx, dsn, /*sealed=*/true));
  return UseOf(found);
}

}  // namespace kalvento::app::installation
