#pragma once

// The database forms the server window's installation page sends and
// receives: logins, the chosen database, the schema owner, the probe's body
// and the discovered databases. None of them ever prints a secret.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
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
  // The administrator was shown what the database is used for (see
  // NativeDatabaseUse) and takes it anyway.
  bool database_in_use_confirmed = false;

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
        jsonx::Field<&NativeDatabaseProbeRequest::database_in_use_confirmed>(
            "databaseInUseConfirmed", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

// What a database found on a server is used for, when it is not free to
// take: the server's maintenance database, data of an installation in a
// schema of it, a server running on one of its schemas now, or (for the
// recovery target) the database this server runs on. Taking such a
// database needs the administrator's confirmation of a warning.
inline constexpr std::string_view kDatabaseMaintenance = "maintenance";
inline constexpr std::string_view kDatabaseInstallation = "installation";
inline constexpr std::string_view kDatabaseRunning = "running";
inline constexpr std::string_view kDatabaseLive = "live";
// The database every PostgreSQL server has for its own upkeep.
inline constexpr std::string_view kMaintenanceDatabaseName = "postgres";

struct NativeDatabaseUse {
  std::string name{};
  std::string use{};

  friend bool operator==(const NativeDatabaseUse&, const NativeDatabaseUse&) = default;
  static const jsonx::Fields<NativeDatabaseUse>& JsonFields() {
    static const jsonx::Fields<NativeDatabaseUse> fields{
        jsonx::Field<&NativeDatabaseUse::name>("name"),
        jsonx::Field<&NativeDatabaseUse::use>("use"),
    };
    return fields;
  }
};

// The answer of POST "/api/v1/setup/databases": every database's name, and
// the use of those that are not free (left out when all are).
struct NativeDatabaseList {
  std::vector<std::string> databases;
  std::vector<NativeDatabaseUse> database_use;

  static const jsonx::Fields<NativeDatabaseList>& JsonFields() {
    static const jsonx::Fields<NativeDatabaseList> fields{
        jsonx::Field<&NativeDatabaseList::databases>("databases"),
        jsonx::Field<&NativeDatabaseList::database_use>("databaseUse", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

}  // namespace kalvento::app::installation
