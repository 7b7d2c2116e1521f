/*
 * Checks database input for an installation, runs the database steps through the callbacks in
 * NativeServerSetup and turns failures into API error codes. Input is validated and a connection
 * string built before a callback gets it. Discovery and the database check each run their callback
 * under a deadline, and a callback that isn't set is answered with an error or a fallback instead
 * of being called.
 */
#include "app/native_server_database.h"

#include <chrono>

#include "internal/platform/pg/server_error.h"
#include "internal/platform/pgdsn/pgdsn.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/store/postgres/store.h"

namespace kalvento::app {
namespace {

// Stand-ins for the fields not under test when one field is checked alone.
constexpr std::string_view kDatabaseCheckHost = "localhost";
constexpr std::string_view kDatabaseCheckUser = "kalvento";
constexpr std::string_view kDatabaseCheckPassword = "kalvento-field-check";
constexpr std::string_view kDatabaseCheckName = "kalvento";

// Bounds the whole callback, not each query inside it.
constexpr std::chrono::seconds kDatabaseStepTimeout{15};

apperr::Field DatabaseWireField(std::string_view name) {
  std::optional<apperr::Field> field = apperr::FieldByName(name);
  // Field names here are literals in the code, so an unknown one is a programming error and not
  // bad input.
  if (!field) throw errs::Panic("app: unregistered installation field");
  return *field;
}

bool DatabaseBlank(std::string_view value) { return textfold::TrimSpace(value).empty(); }

// One field: required when empty (or blank), malformed when no connection
// string can carry it.
void DatabaseCheckField(apperr::ValidationError& faults, std::string_view field, bool missing,
                        const errs::Result<std::string>& built) {
  // Missing wins over malformed, so an empty field gets one fault even if the build failed too.
  if (missing) {
    faults.Add(DatabaseWireField(field), "validation.required");
  } else if (!built) {
    faults.Add(DatabaseWireField(field), "validation.malformed");
  }
}

errs::Error DatabaseFieldFault(std::string_view field, apperr::Code code) {
  apperr::ValidationError faults;
  faults.Add(DatabaseWireField(field), code);
  // Err() holds a value here because a fault was added just above.
  return *faults.Err();
}

}  // namespace

void ValidateNativeDatabaseFields(const NativeDatabaseFields& f, apperr::ValidationError& faults) {
  DatabaseCheckField(
      faults, "database.host", DatabaseBlank(f.host),
      pgdsn::FromFields(f.host, kDatabaseCheckUser, kDatabaseCheckPassword, kDatabaseCheckName));
  DatabaseCheckField(
      faults, "database.user", DatabaseBlank(f.user),
      pgdsn::FromFields(kDatabaseCheckHost, f.user, kDatabaseCheckPassword, kDatabaseCheckName));
  DatabaseCheckField(
      faults, "database.password", f.password.empty(),
      pgdsn::FromFields(kDatabaseCheckHost, kDatabaseCheckUser, f.password, kDatabaseCheckName));
  DatabaseCheckField(
      faults, "database.name", DatabaseBlank(f.name),
      pgdsn::FromFields(kDatabaseCheckHost, kDatabaseCheckUser, kDatabaseCheckPassword, f.name));
}

// Works like the check above, but trims the user name before building, so spaces around it don't
// count against it.
void ValidateNativeSchemaOwner(const NativeSchemaOwner& owner, apperr::ValidationError& faults) {
  DatabaseCheckField(faults, "schemaOwner.user", DatabaseBlank(owner.user),
                     pgdsn::FromFields(kDatabaseCheckHost, textfold::TrimSpace(owner.user),
                                       kDatabaseCheckPassword, kDatabaseCheckName));
  DatabaseCheckField(faults, "schemaOwner.password", owner.password.empty(),
                     pgdsn::FromFields(kDatabaseCheckHost, kDatabaseCheckUser, owner.password,
                                       kDatabaseCheckName));
}

errs::Error NativeDatabaseInputError() {
  return DatabaseFieldFault("database.dsn", "validation.malformed");
}

// The first match wins, and whatever matches nothing is reported as unreachable. The SQLSTATEs
// 28P01 (invalid password) and 28000 (invalid authorization) join the store's own authentication
// error, so a refused login gets the same code whether the server or the store reported it.
errs::Error NativeServerDatabaseError(const errs::Error& err) {
  namespace pgstore = store::postgres;
  if (errs::Is(err, pgstore::kErrAuthenticationFailed) || pg::HasSQLState(err, "28P01") ||
      pg::HasSQLState(err, "28000")) {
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

errs::Result<void> PrepareNativeSchema(const NativeServerSetup& setup, const ctx::Context& ctx,
                                       std::string_view dsn, std::string_view key,
                                       const NativeSchemaOwner& owner, bool apply) {
  if (!setup.schema) return errs::Fail(apperr::New("internal.unavailable"));
  return setup.schema(ctx, dsn, key, owner, apply);
}

errs::Result<void> PrepareNativeSelfSchema(const NativeServerSetup& setup, const ctx::Context& ctx,
                                           std::string_view dsn, std::string_view key, bool apply) {
  // self_schema handles both modes when set. Without it, an apply call does nothing and succeeds,
  // while a check falls back to the probe.
  if (setup.self_schema) return setup.self_schema(ctx, dsn, key, apply);
  if (apply) return {};
  if (!setup.probe) return errs::Fail(apperr::New("internal.unavailable"));
  return setup.probe(ctx, dsn, key);
}

errs::Result<NativeDatabaseList> DiscoverNativeDatabaseList(
    const NativeServerSetup& setup, const ctx::Context& ctx,
    const NativeDatabaseCredentials& login) {
  // A connection needs a database name before the list is known, so this uses "postgres", the
  // maintenance database that PostgreSQL clusters normally have.
  const NativeDatabaseFields fields{login.host, login.user, login.password, "postgres"};
  apperr::ValidationError faults;
  ValidateNativeDatabaseFields(fields, faults);
  if (std::optional<apperr::Error> fault = faults.Err()) return errs::Fail(*fault);
  errs::Result<std::string> dsn =
      pgdsn::FromFields(fields.host, fields.user, fields.password, fields.name);
  // The fields passed one by one above; a failure of the real combination is blamed on the
  // connection string as a whole.
  if (!dsn) return errs::Fail(NativeDatabaseInputError());
  if (!setup.discover) return errs::Fail(apperr::New("internal.unavailable"));
  auto [bounded, cancel] = ctx::WithTimeout(ctx, kDatabaseStepTimeout);
  errs::Result<std::vector<std::string>> names = setup.discover(bounded, *dsn);
  // Releases the deadline once the callback has returned; the names are already held in the
  // result.
  cancel();
  if (!names) return errs::Fail(NativeServerDatabaseError(names.error()));
  return NativeDatabaseList{std::move(*names)};
}

// Picks one of three checks: reset, separate schema owner, or the login's own schema. The request
// is validated first, so a bad driver, conflicting options or bad owner fields fail before any
// callback runs. Callback errors are returned as they are, without the mapping that discovery
// applies.
errs::Result<void> CheckNativeDatabase(const NativeServerSetup& setup, const ctx::Context& ctx,
                                       std::string_view key,
                                       const NativeDatabaseProbeRequest& request) {
  if (request.driver != "postgres") {
    return errs::Fail(DatabaseFieldFault("database.driver", "validation.malformed"));
  }
  // The branches below would take the reset and silently ignore the owner, so asking for both is
  // refused.
  if (request.reset_database && request.schema_owner) {
    return errs::Fail(apperr::New("request.invalid_parameter"));
  }
  if (request.schema_owner) {
    apperr::ValidationError faults;
    ValidateNativeSchemaOwner(*request.schema_owner, faults);
    if (std::optional<apperr::Error> fault = faults.Err()) return errs::Fail(*fault);
  }
  errs::Result<std::string> dsn = pgdsn::WithDefaultTLS(request.dsn);
  if (!dsn) return errs::Fail(NativeDatabaseInputError());
  auto [bounded, cancel] = ctx::WithTimeout(ctx, kDatabaseStepTimeout);
  errs::Result<void> checked;
  if (request.reset_database) {
    if (setup.reset_schema) {
      checked = setup.reset_schema(bounded, *dsn, key, false);
    } else {
      checked = errs::Fail(apperr::New("database.reset_permissions"));
    }
  } else if (request.schema_owner) {
    // The final false is the apply flag, here and in the branch below: this path asks for a check
    // and not for the change itself.
    checked = PrepareNativeSchema(setup, bounded, *dsn, key, *request.schema_owner, false);
  } else {
    checked = PrepareNativeSelfSchema(setup, bounded, *dsn, key, false);
  }
  cancel();
  return checked;
}

}  // namespace kalvento::app
