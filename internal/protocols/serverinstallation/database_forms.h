#pragma once

// The database forms the server window's installation page sends and
// receives: logins, the chosen database, the schema owner, the probe's body
// and the discovered databases. None of them ever prints a secret.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/ossl/secret_json.h"

namespace kalvento::app::installation {

// A separate login that owns the prepared schema.
struct NativeSchemaOwner {
  std::string user;
  ossl::SecretBytes password;

  std::string String() const { return "native schema owner (redacted)"; }
  friend std::ostream& operator<<(std::ostream& os, const NativeSchemaOwner& o) {
    return os << o.String();
  }

  static const jsonx::Fields<NativeSchemaOwner>& JsonFields() {
    static const jsonx::Fields<NativeSchemaOwner> fields{
        jsonx::Field<&NativeSchemaOwner::user>("user"),
        jsonx::Field<&NativeSchemaOwner::password>("password"),
    };
    return fields;
  }
};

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

}  // namespace kalvento::app::installation
