#include "app/installation/native_server_database_error.h"

#include <gtest/gtest.h>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/pg/server_error.h"
#include "internal/store/postgres/store.h"

namespace kalvento::app::installation {
namespace {

errs::Error ActivationServerError(std::string sqlstate) {
  pg::ServerError::Fields fields;
  fields.severity = "FATAL";
  fields.sqlstate = std::move(sqlstate);
  return pg::MakeServerError(std::move(fields));
}

TEST(NativeServerDatabaseErrorTest, StoreFailuresBecomeFaults) {
  namespace pgstore = store::postgres;
  struct Case {
    const char* name;
    errs::Error err;
    apperr::Code code;
  };
  const Case cases[] = {
      {"authentication", errs::Errorf("open: %w", pgstore::kErrAuthenticationFailed),
       "database.authentication_failed"},
      {"SQL state 28000 alone", ActivationServerError("28000"), "database.authentication_failed"},
      {"SQL state 28P01", ActivationServerError("28P01"), "database.authentication_failed"},
      {"active runtime", pgstore::kErrActiveRuntime, "resource.locked"},
      {"reset", pgstore::kErrExplicitReset, "database.reset_permissions"},
      {"setup login before the contract it carries", pgstore::kErrSetupLogin,
       "database.setup_permissions"},
      {"contract", pgstore::kErrRuntimeContract, "database.not_prepared"},
      {"anything else", errs::New("connection refused"), "database.unreachable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const errs::Error fault = NativeServerDatabaseError(c.err);
    EXPECT_TRUE(apperr::HasCode(fault, c.code)) << fault.Message();
    EXPECT_EQ(apperr::StatusOf(fault), c.code.Status());
  }
}

}  // namespace
}  // namespace kalvento::app::installation
