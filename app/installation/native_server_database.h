#pragma once

// The database step of the server installation: the records the flow
// sends, the checks of the entered fields, finding the databases of a
// PostgreSQL server, checking a chosen database against the runtime
// contract, and the faults a database failure is answered with. None of
// the records ever prints a secret.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/installation/native_installation_types.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/ossl/secret_json.h"

namespace kalvento::app::installation {

// A login on a PostgreSQL server.
struct NativeDatabaseCredentials {
  std::string host;
  std::string user;
  ossl::SecretBytes password;

  std::string String() const { return "native database credentials (redacted)"; }
  friend std::ostream& operator<<(std::ostream& os, const NativeDatabaseCredentials& c) {
    return os << c.String();
  }
  static const jsonx::Fields<NativeDatabaseCredentials>& JsonFields() {
    static const jsonx::Fields<NativeDatabaseCredentials> fields{
        jsonx::Field<&NativeDatabaseCredentials::host>("host"),
        jsonx::Field<&NativeDatabaseCredentials::user>("user"),
        jsonx::Field<&NativeDatabaseCredentials::password>("password"),
    };
    return fields;
  }
};

// A login and the database it runs the server on.
struct NativeDatabaseFields {
  std::string host;
  std::string user;
  ossl::SecretBytes password;
  std::string name;

  std::string String() const { return "native database credentials (redacted)"; }
  friend std::ostream& operator<<(std::ostream& os, const NativeDatabaseFields& f) {
    return os << f.String();
  }
  static const jsonx::Fields<NativeDatabaseFields>& JsonFields() {
    static const jsonx::Fields<NativeDatabaseFields> fields{
        jsonx::Field<&NativeDatabaseFields::host>("host"),
        jsonx::Field<&NativeDatabaseFields::user>("user"),
        jsonx::Field<&NativeDatabaseFields::password>("password"),
        jsonx::Field<&NativeDatabaseFields::name>("name"),
    };
    return fields;
  }
};

// The body of POST "/api/v1/setup/database".
struct NativeDatabaseProbeRequest {
  std::string driver;
  std::string dsn;
  std::optional<NativeSchemaOwner> schema_owner;
  bool reset_database = false;

  std::string String() const { return "native database probe (redacted)"; }
  friend std::ostream& operator<<(std::ostream& os, const NativeDatabaseProbeRequest& p) {
    return os << p.String();
  }
  static const jsonx::Fields<NativeDatabaseProbeRequest>& JsonFields() {
    static const jsonx::Fields<NativeDatabaseProbeRequest> fields{
        jsonx::Field<&NativeDatabaseProbeRequest::driver>("driver"),
        jsonx::Field<&NativeDatabaseProbeRequest::dsn>("dsn"),
        jsonx::Field<&NativeDatabaseProbeRequest::schema_owner>("schemaOwner", jsonx::kOmitEmpty),
        jsonx::Field<&NativeDatabaseProbeRequest::reset_database>("resetDatabase",
                                                                  jsonx::kOmitEmpty),
    };
    return fields;
  }
};

// The answer of POST "/api/v1/setup/databases".
struct NativeDatabaseList {
  std::vector<std::string> databases;

  static const jsonx::Fields<NativeDatabaseList>& JsonFields() {
    static const jsonx::Fields<NativeDatabaseList> fields{
        jsonx::Field<&NativeDatabaseList::databases>("databases"),
    };
    return fields;
  }
};

// Adds the field faults of the four database fields, in the order host,
// user, password, name: a value that is empty (or, but for the password,
// only white space) is required; one that cannot be written into a
// connection string is malformed.
void ValidateNativeDatabaseFields(const NativeDatabaseFields& fields,
                                  apperr::ValidationError& faults);
// Adds the field faults of a separate schema owner.
void ValidateNativeSchemaOwner(const NativeSchemaOwner& owner, apperr::ValidationError& faults);

// The connection string cannot be used: a validation fault on
// "database.dsn".
errs::Error NativeDatabaseInputError();

// The fault a database failure is answered with, by the identity of the
// store's errors.
errs::Error NativeServerDatabaseError(const errs::Error& err);

// The owner-prepared schema through the setup's `schema` function
// (internal.unavailable without one).
errs::Result<void> PrepareNativeSchema(const NativeServerSetup& setup, const ctx::Context& ctx,
                                       std::string_view dsn, std::string_view key,
                                       const NativeSchemaOwner& owner, bool apply);
// The self-prepared schema through the setup's `self_schema` function;
// without one, applying succeeds at once and checking runs `probe`.
errs::Result<void> PrepareNativeSelfSchema(const NativeServerSetup& setup, const ctx::Context& ctx,
                                           std::string_view dsn, std::string_view key, bool apply);

// POST "/api/v1/setup/databases": the databases the login may use. Every
// failure is a fault.
errs::Result<NativeDatabaseList> DiscoverNativeDatabaseList(const NativeServerSetup& setup,
                                                            const ctx::Context& ctx,
                                                            const NativeDatabaseCredentials& login);
// POST "/api/v1/setup/database": checks, without changing anything, that
// the database can carry the server as asked. Every failure is a fault.
errs::Result<void> CheckNativeDatabase(const NativeServerSetup& setup, const ctx::Context& ctx,
                                       std::string_view key,
                                       const NativeDatabaseProbeRequest& request);

}  // namespace kalvento::app::installation
