#pragma once

// The forms of the server installation's state and steps that the server
// window's page exchanges with its installation handler: the state
// document with the proposed listener, the server call's body, the resume
// call's empty body and the answer that asks for a restart.

#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "internal/platform/jsonx/mapping.h"
#include "internal/protocols/serverinstallation/database_forms.h"

namespace kalvento::app::installation {

// The listener the installation flow proposes: its address and the public
// origin workstations reach it under.
struct NativeServerDefaults {
  std::string listen_addr;
  std::string origin;

  static const jsonx::Fields<NativeServerDefaults>& JsonFields() {
    static const jsonx::Fields<NativeServerDefaults> fields{
        jsonx::Field<&NativeServerDefaults::listen_addr>("listenAddr"),
        jsonx::Field<&NativeServerDefaults::origin>("origin"),
    };
    return fields;
  }
};

// The body of POST "/api/v1/installation/server".
struct NativeServerRequest {
  NativeDatabaseFields database;
  std::optional<NativeSchemaOwner> schema_owner;
  std::string listen_addr;
  std::string origin;
  bool reset_database = false;
  // As in the database check: the database's use was shown and accepted.
  bool database_in_use_confirmed = false;

  std::string String() const { return "native server request (redacted)"; }
  friend std::ostream& operator<<(std::ostream& os, const NativeServerRequest& r) {
    return os << r.String();
  }
  static const jsonx::Fields<NativeServerRequest>& JsonFields() {
    static const jsonx::Fields<NativeServerRequest> fields{
        jsonx::Field<&NativeServerRequest::database>("database"),
        jsonx::Field<&NativeServerRequest::schema_owner>("schemaOwner", jsonx::kOmitEmpty),
        jsonx::Field<&NativeServerRequest::listen_addr>("listenAddr"),
        jsonx::Field<&NativeServerRequest::origin>("origin"),
        jsonx::Field<&NativeServerRequest::reset_database>("resetDatabase", jsonx::kOmitEmpty),
        jsonx::Field<&NativeServerRequest::database_in_use_confirmed>("databaseInUseConfirmed",
                                                                      jsonx::kOmitEmpty),
    };
    return fields;
  }
};

// The state document of GET "/api/v1/setup/state".
struct InstallStateDocument {
  bool installation_demo = false;
  bool setup_required = true;
  bool installation_required = true;
  std::string installation_role;
  bool installation_pairing_pending = false;
  bool installation_prepared = false;
  std::map<std::string, bool> installation_capabilities;
  bool restart_required = false;
  std::optional<NativeServerDefaults> installation_server_defaults;

  static const jsonx::Fields<InstallStateDocument>& JsonFields() {
    using D = InstallStateDocument;
    static const jsonx::Fields<D> fields{
        jsonx::Field<&D::installation_demo>("installationDemo", jsonx::kOmitEmpty),
        jsonx::Field<&D::setup_required>("setupRequired"),
        jsonx::Field<&D::installation_required>("installationRequired"),
        jsonx::Field<&D::installation_role>("installationRole"),
        jsonx::Field<&D::installation_pairing_pending>("installationPairingPending",
                                                       jsonx::kOmitEmpty),
        jsonx::Field<&D::installation_prepared>("installationPrepared"),
        jsonx::Field<&D::installation_capabilities>("installationCapabilities"),
        jsonx::Field<&D::restart_required>("restartRequired", jsonx::kOmitEmpty),
        jsonx::Field<&D::installation_server_defaults>("installationServerDefaults",
                                                       jsonx::kOmitEmpty),
    };
    return fields;
  }
};

// The answer of the server and resume calls.
struct InstallRestartAnswer {
  bool restart_required = true;

  static const jsonx::Fields<InstallRestartAnswer>& JsonFields() {
    static const jsonx::Fields<InstallRestartAnswer> fields{
        jsonx::Field<&InstallRestartAnswer::restart_required>("restartRequired"),
    };
    return fields;
  }
};

// The resume call's body: an object without members.
struct InstallResumeBody {
  static const jsonx::Fields<InstallResumeBody>& JsonFields() {
    static const jsonx::Fields<InstallResumeBody> fields{};
    return fields;
  }
};

}  // namespace kalvento::app::installation
