#include "app/installation/native_server_schema.h"

#include "app/installation/native_server_database_error.h"
#include "app/installation/native_server_setup_probe.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/pgdsn/pgdsn.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/urlx/urlx.h"
#include "internal/services/server/serverinstallation/native_server_database.h"
#include "internal/store/postgres/preparation.h"

namespace kalvento::app::installation {
namespace {

// The runtime connection string with the owner's login in place of the
// runtime's; everything else (host, port, database, TLS) stays.
errs::Result<std::string> NativeSchemaOwnerDSN(std::string_view dsn,
                                               const NativeSchemaOwner& owner) {
  errs::Result<urlx::URL> url = urlx::Parse(dsn);
  if (!url) return errs::Fail(NativeDatabaseInputError());
  url->user = urlx::Userinfo{.username = std::string(textfold::TrimSpace(owner.user)),
                             .password = owner.password,
                             .has_password = true};
  std::string text = url->String();
  if (!pgdsn::Parse(text)) return errs::Fail(NativeDatabaseInputError());
  return text;
}

// The owner's part, with both stores open.
errs::Result<void> NativeSchemaAsOwner(const ctx::Context& ctx, store::postgres::Store& runtime,
                                       store::postgres::Store& owner, std::string_view role,
                                       bool apply) {
  errs::Result<std::string> current = store::postgres::Preparation(runtime).CurrentSchema(ctx);
  if (!current) return errs::Fail(NativeServerDatabaseError(current.error()));
  store::postgres::Preparation as_owner(owner);
  errs::Result<std::string> prepared = as_owner.VerifyPreparation(ctx, role);
  if (!prepared) return errs::Fail(NativeServerDatabaseError(prepared.error()));
  if (*prepared != *current) return errs::Fail(apperr::New("database.not_prepared"));
  if (!apply) return {};
  errs::Result<std::string> made = as_owner.PrepareRuntime(ctx, role);
  if (!made) return errs::Fail(NativeServerDatabaseError(made.error()));
  return {};
}

}  // namespace

errs::Result<void> PrepareNativeServerSchema(const ctx::Context& ctx, std::string_view dsn,
                                             std::string_view key, const NativeSchemaOwner& owner,
                                             bool apply) {
  errs::Result<pgdsn::ConnectionSettings> settings = pgdsn::Parse(dsn);
  if (!settings) return errs::Fail(NativeDatabaseInputError());
  KV_ASSIGN_OR_RETURN(std::string owner_dsn, NativeSchemaOwnerDSN(dsn, owner));
  KV_ASSIGN_OR_RETURN(std::shared_ptr<store::postgres::Store> runtime,
                      OpenNativeSetupStore(ctx, dsn, key, /*owner_runtime=*/false));
  errs::Result<std::shared_ptr<store::postgres::Store>> owner_store =
      OpenNativeSetupStore(ctx, owner_dsn, key, /*owner_runtime=*/false);
  if (!owner_store) {
    CloseNativeSetupStore(runtime);
    return errs::Fail(owner_store.error());
  }
  errs::Result<void> done =
      NativeSchemaAsOwner(ctx, *runtime, **owner_store, settings->user, apply);
  CloseNativeSetupStore(*owner_store);
  CloseNativeSetupStore(runtime);
  return done;
}

}  // namespace kalvento::app::installation
