#include "app/installation/native_server_reset.h"

#include "app/installation/native_server_database_error.h"
#include "app/installation/native_server_setup_probe.h"
#include "internal/services/server/serverinstallation/native_server_database.h"
#include "internal/store/postgres/preparation.h"

namespace kalvento::app::installation {

errs::Result<void> PrepareNativeServerResetSchema(const ctx::Context& ctx, std::string_view dsn,
                                                  std::string_view key, bool apply) {
  KV_ASSIGN_OR_RETURN(std::shared_ptr<store::postgres::Store> st,
                      OpenNativeSetupStore(ctx, dsn, key, /*owner_runtime=*/true));
  store::postgres::Preparation preparation(*st);
  errs::Result<void> done =
      apply ? preparation.ResetAndPrepareSelfRuntime(ctx) : preparation.VerifyResetPreparation(ctx);
  CloseNativeSetupStore(st);
  if (!done) return errs::Fail(NativeServerDatabaseError(done.error()));
  return {};
}

}  // namespace kalvento::app::installation
