#include "internal/services/server/serverinstallation/native_server_setup.h"

#include <chrono>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/keyvault/errors.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/pgdsn/pgdsn.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/services/bootstrap/activation.h"
#include "internal/services/bootstrap/server_tls.h"
#include "internal/services/server/serverinstallation/native_installation_data.h"

namespace kalvento::app::installation {
namespace {

constexpr std::chrono::seconds kServerActivationTimeout{15};

errs::Error ServerSetupUnavailable(const errs::Error& cause = {}) {
  return cause ? apperr::New("internal.unavailable").Wrap(cause)
               : apperr::New("internal.unavailable");
}

apperr::Field ServerSetupField(std::string_view name) {
  std::optional<apperr::Field> field = apperr::FieldByName(name);
  if (!field) throw errs::Panic("app: unregistered installation field");
  return *field;
}

// Wipes a profile's listener key when the step ends.
class ServerProfileWipe {
 public:
  explicit ServerProfileWipe(bootstrap::Profile& profile) : profile_(profile) {}
  ~ServerProfileWipe() { ClearNativeServerProfile(profile_); }
  ServerProfileWipe(const ServerProfileWipe&) = delete;
  ServerProfileWipe& operator=(const ServerProfileWipe&) = delete;

 private:
  bootstrap::Profile& profile_;
};

std::string ServerSetupBootstrapDir(const config::Lookup& settings) {
  return std::string(
      textfold::TrimSpace(config::Get(settings, "KALVENTO_BOOTSTRAP_DIR").value_or("")));
}

// The new installation's profile from the request (steps before the data
// directory is looked at).
errs::Result<bootstrap::Profile> ServerSetupNewProfile(const NativeServerActivation& deps,
                                                       const NativeServerRequest& request) {
  KV_TRY(ValidateNativeServerRequest(request));
  const NativeDatabaseFields& db = request.database;
  errs::Result<std::string> dsn = pgdsn::FromFields(db.host, db.user, db.password.view(), db.name);
  if (!dsn) return errs::Fail(NativeDatabaseInputError());
  errs::Result<bootstrap::ServerListener> listener = bootstrap::GenerateServerListener(
      request.listen_addr, request.origin, deps.setup.clock(), deps.setup.entropy);
  if (!listener) return errs::Fail(ServerSetupUnavailable(listener.error()));
  bootstrap::Profile profile;
  profile.version = 1;
  profile.role = std::string(bootstrap::kRoleServer);
  profile.postgres = bootstrap::PostgresConnection{std::move(*dsn)};
  profile.listener = std::move(*listener);
  return profile;
}

// Prepares the database of a new installation for real.
errs::Result<void> ServerSetupPrepareDatabase(const NativeServerActivation& deps,
                                              const ctx::Context& ctx, std::string_view key,
                                              const bootstrap::Profile& profile,
                                              const NativeServerRequest& request) {
  const std::string& dsn = profile.postgres->dsn;
  KV_TRY(GuardNativeDatabaseUse(deps.setup, ctx, dsn, request.database_in_use_confirmed));
  if (request.reset_database) {
    if (!deps.setup.reset_schema) return errs::Fail(apperr::New("database.reset_permissions"));
    return deps.setup.reset_schema(ctx, dsn, key, true);
  }
  if (request.schema_owner) {
    return PrepareNativeSchema(deps.setup, ctx, dsn, key, *request.schema_owner, true);
  }
  return PrepareNativeSelfSchema(deps.setup, ctx, dsn, key, true);
}

// Steps 7 to 10: the stored profile, read back with the key read again,
// must be the one in hand before the activation is committed.
errs::Result<void> ServerSetupCommit(const NativeServerActivation& deps, const ctx::Context& ctx,
                                     const config::Lookup& settings, std::string_view key,
                                     std::string_view dir, const bootstrap::Profile& profile) {
  errs::Result<ossl::SecretBytes> again = startup::ReadConfiguredOSKey(settings, deps.open);
  if (!again) return errs::Fail(ServerSetupUnavailable(again.error()));
  if (!ossl::ConstantTimeEqual(again->view(), key)) return errs::Fail(ServerSetupUnavailable());
  errs::Result<bootstrap::Inspection> read_back =
      bootstrap::InspectActivation(dir, again->view(), bootstrap::kRoleServer);
  if (!read_back) return errs::Fail(ServerSetupUnavailable(read_back.error()));
  ServerProfileWipe wipe_read_back(read_back->profile);
  if (read_back->state != bootstrap::kStateAwaitingActivation || read_back->profile != profile) {
    return errs::Fail(ServerSetupUnavailable());
  }
  KV_TRY(VerifyNativeServer(deps, ctx, settings, again->view(), read_back->profile));
  return NativeServerPublicationError(
      bootstrap::CommitActivation(dir, again->view(), bootstrap::kRoleServer));
}

}  // namespace

errs::Result<void> ValidateNativeServerRequest(const NativeServerRequest& request) {
  if (request.reset_database && request.schema_owner) {
    return errs::Fail(apperr::New("request.invalid_parameter"));
  }
  apperr::ValidationError faults;
  ValidateNativeDatabaseFields(request.database, faults);
  if (request.schema_owner) ValidateNativeSchemaOwner(*request.schema_owner, faults);
  const bool blank_listen = textfold::TrimSpace(request.listen_addr).empty();
  const bool blank_origin = textfold::TrimSpace(request.origin).empty();
  if (blank_listen) faults.Add(ServerSetupField("listenAddr"), "validation.required");
  if (blank_origin) faults.Add(ServerSetupField("origin"), "validation.required");
  if (faults.Len() == 0 && !bootstrap::ServerListenerHost(request.listen_addr, request.origin)) {
    faults.Add(ServerSetupField("listenAddr"), "validation.malformed");
    faults.Add(ServerSetupField("origin"), "validation.malformed");
  }
  if (std::optional<apperr::Error> fault = faults.Err()) return errs::Fail(*fault);
  return {};
}

errs::Result<void> ValidateNativeServerProfile(const NativeServerActivation& deps,
                                               const config::Lookup& settings, std::string_view key,
                                               const bootstrap::Profile& profile) {
  if (profile.role != bootstrap::kRoleServer || !profile.postgres || !profile.listener) {
    return errs::Fail(apperr::New("request.invalid_parameter"));
  }
  if (!deps.setup.clock) return errs::Fail(ServerSetupUnavailable());
  if (auto tls = profile.listener->TLSConfig(deps.setup.clock()); !tls) {
    return errs::Fail(ServerSetupUnavailable(tls.error()));
  }
  if (!deps.config_from_profile) return errs::Fail(ServerSetupUnavailable());
  errs::Result<startup::Config> built = deps.config_from_profile(settings, key, profile);
  if (!built) return errs::Fail(ServerSetupUnavailable(built.error()));
  ClearNativeServerConfig(*built);
  return {};
}

errs::Result<void> VerifyNativeServer(const NativeServerActivation& deps, const ctx::Context& ctx,
                                      const config::Lookup& settings, std::string_view key,
                                      const bootstrap::Profile& profile) {
  KV_TRY(ValidateNativeServerProfile(deps, settings, key, profile));
  if (!deps.setup.probe) return errs::Fail(ServerSetupUnavailable());
  return deps.setup.probe(ctx, profile.postgres->dsn, key);
}

errs::Result<void> NativeServerPublicationError(errs::Result<void> written) {
  if (written) return {};
  if (errs::Is(written.error(), keyvault::kErrKeyExists)) {
    return errs::Fail(apperr::New("setup.already_completed").Wrap(written.error()));
  }
  return errs::Fail(ServerSetupUnavailable(written.error()));
}

void ClearNativeServerProfile(bootstrap::Profile& profile) {
  if (profile.listener) ossl::Wipe(profile.listener->private_key_pem);
}

void ClearNativeServerConfig(startup::Config& config) {
  // The record is the caller's own; only its accessor is read-only.
  auto& listener = const_cast<std::optional<bootstrap::ServerListener>&>(config.NativeServer());
  if (listener) ossl::Wipe(listener->private_key_pem);
}

errs::Result<void> ActivateNativeServer(const NativeServerActivation& deps, const ctx::Context& ctx,
                                        const config::Lookup& settings, std::string_view key,
                                        std::string_view state, const bootstrap::Profile* prepared,
                                        const NativeServerRequest* request) {
  const bool fresh = state == bootstrap::kStateAwaitingChoice;
  if (fresh ? request == nullptr
            : (state != bootstrap::kStateAwaitingActivation || prepared == nullptr)) {
    return errs::Fail(apperr::New("request.invalid_parameter"));
  }
  if (!deps.setup.HasServerCapabilities()) return errs::Fail(ServerSetupUnavailable());
  auto [bounded, cancel] = ctx::WithTimeout(ctx, kServerActivationTimeout);
  struct CancelAtEnd {
    ctx::CancelFunc fn;
    ~CancelAtEnd() { fn(); }
  } cancel_at_end{cancel};

  bootstrap::Profile profile;
  ServerProfileWipe wipe_profile(profile);
  if (fresh) {
    KV_ASSIGN_OR_RETURN(profile, ServerSetupNewProfile(deps, *request));
  } else {
    profile = *prepared;
  }
  if (auto guarded = GuardNativeInstallationData(settings); !guarded) {
    return errs::Fail(ServerSetupUnavailable(guarded.error()));
  }
  if (fresh) {
    KV_TRY(ValidateNativeServerProfile(deps, settings, key, profile));
    KV_TRY(ServerSetupPrepareDatabase(deps, bounded, key, profile, *request));
  }
  KV_TRY(VerifyNativeServer(deps, bounded, settings, key, profile));
  const std::string dir = ServerSetupBootstrapDir(settings);
  if (fresh) {
    KV_TRY(NativeServerPublicationError(bootstrap::PrepareActivation(dir, key, profile)));
  }
  return ServerSetupCommit(deps, bounded, settings, key, dir, profile);
}

}  // namespace kalvento::app::installation
