#include "app/installation/native_server_database_error.h"

#include "internal/kernel/apperr/apperr.h"
#include "internal/store/postgres/store.h"

namespace kalvento::app::installation {

errs::Error NativeServerDatabaseError(const errs::Error& err) {
  namespace pgstore = store::postgres;
  if (pgstore::IsAuthenticationFailure(err)) {
    return apperr::New("database.authentication_failed").Wrap(err);
  }
  if (errs::Is(err, pgstore::kErrActiveRuntime)) return apperr::New("resource.locked").Wrap(err);
  if (errs::Is(err, pgstore::kErrExplicitReset)) {
    return apperr::New("database.reset_permissions").Wrap(err);
  }
  if (errs::Is(err, pgstore::kErrSetupLogin)) {
    return apperr::New("database.setup_permissions").Wrap(err);
  }
  if (errs::Is(err, pgstore::kErrRuntimeContract)) {
    return apperr::New("database.not_prepared").Wrap(err);
  }
  return apperr::New("database.unreachable").Wrap(err);
}

}  // namespace kalvento::app::installation
