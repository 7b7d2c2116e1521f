/*
 * Hands the PostgreSQL store's own errors to the installation service, which explains them like
 * the fault codes it knows itself. The page is made from the explanation, so an error has a page
 * exactly when it has an explanation.
 */
#include "app/server/native_server_unavailable.h"

#include "internal/httpapi/response/problem.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/services/server/serverinstallation/database_unavailable.h"
#include "internal/store/postgres/store.h"

namespace kalvento::app::server {

std::optional<std::string> NativeServerDatabaseExplanation(const errs::Error& err) {
  return installation::NativeServerDatabaseExplanation(
      err, {.setup_login = &store::postgres::kErrSetupLogin,
            .runtime_contract = &store::postgres::kErrRuntimeContract});
}

std::optional<httpx::Handler> NativeServerDatabaseUnavailable(const errs::Error& err) {
  std::optional<std::string> explanation = NativeServerDatabaseExplanation(err);
  // An error without an explanation stays with the caller.
  if (!explanation) return std::nullopt;
  return installation::NativeServerDatabaseUnavailablePageHandler(*explanation);
}

void AnswerNativeServerUnavailable(httpx::ResponseWriter& w) {
  httpapi::response::Error(w, apperr::New("internal.unavailable"));
}

}  // namespace kalvento::app::server
