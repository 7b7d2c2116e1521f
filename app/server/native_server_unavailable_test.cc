/*
 * Checks that a database failure gets the right German explanation, whether it arrives as a fault
 * code, wrapped in another error or as an error of the store, and that the page served for it
 * contains that explanation.
 */
#include "app/server/native_server_unavailable.h"

#include <gtest/gtest.h>

#include "app/apptest/native_server_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/store/postgres/store.h"

namespace kalvento::app::server {
namespace {

TEST(StartupDatabaseUnavailableTest, PicksTheExplanationOfEachMendableFailure) {
  const errs::Error cause = errs::New("dial tcp 127.0.0.1:1: connection refused");
  struct Case {
    const char* name;
    errs::Error err;
    // Only the beginning is compared, so the rest of a text can change without touching this
    // table.
    const char* starts;  // nullptr: not handled
  };
  // The setup-login error must read like the permissions fault and the contract error like the not
  // prepared fault, as the operator mends each pair alike. The last three entries, the empty error
  // among them, must yield nothing.
  const Case cases[] = {
      {"unreachable", apperr::New("database.unreachable").Wrap(cause),
       "Die konfigurierte PostgreSQL-Datenbank ist nicht vorhanden"},
      {"wrapped sign-in refusal",
       errs::Errorf("app: opening the store: %w", apperr::New("database.authentication_failed")),
       "Die Anmeldung an der PostgreSQL-Datenbank wurde abgelehnt."},
      {"permissions fault", apperr::New("database.setup_permissions"),
       "Der PostgreSQL-Benutzer besitzt nicht"},
      {"store's setup-login error", store::postgres::kErrSetupLogin,
       "Der PostgreSQL-Benutzer besitzt nicht"},
      {"not prepared fault", apperr::New("database.not_prepared"),
       "Die PostgreSQL-Datenbank ist erreichbar, aber nicht"},
      {"store's contract error", errs::Errorf("%w", store::postgres::kErrRuntimeContract),
       "Die PostgreSQL-Datenbank ist erreichbar, aber nicht"},
      {"unrelated error", errs::New("app: the data directory /x exists but is a file"), nullptr},
      {"unrelated fault", apperr::New("internal.unavailable"), nullptr},
      {"no error", errs::Error(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> explanation = NativeServerDatabaseExplanation(c.err);
    const std::optional<httpx::Handler> page = NativeServerDatabaseUnavailable(c.err);
    // Page and explanation must be present or absent together.
    EXPECT_EQ(page.has_value(), c.starts != nullptr);
    if (c.starts == nullptr) {
      EXPECT_FALSE(explanation);
      // Neither optional holds a value here, so the checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(explanation);
    EXPECT_TRUE(explanation->starts_with(c.starts)) << *explanation;
    const apptest::NativeAnswer a = apptest::NativeServe(*page, "GET", "/");
    EXPECT_NE(a.body.find(*explanation), std::string::npos);
  }
}

}  // namespace
}  // namespace kalvento::app::server
