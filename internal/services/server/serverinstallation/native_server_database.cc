#include "internal/services/server/serverinstallation/native_server_database.h"

#include <chrono>

#include "internal/platform/pgdsn/pgdsn.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::app::installation {
namespace {

// Stand-ins for the fields not under test when one field is checked alone.
constexpr std::string_view kNativeDbCheckHost = "localhost";
constexpr std::string_view kNativeDbCheckUser = "kalvento";
constexpr std::string_view kNativeDbCheckPassword = "kalvento-field-check";
constexpr std::string_view kNativeDbCheckName = "kalvento";

constexpr std::chrono::seconds kNativeDbStepTimeout{15};

apperr::Field NativeDbWireField(std::string_view name) {
  std::optional<apperr::Field> field = apperr::FieldByName(name);
  if (!field) throw errs::Panic("app: unregistered installation field");
  return *field;
}

bool NativeDbBlank(std::string_view value) { return textfold::TrimSpace(value).empty(); }

// One field: required when empty (or blank), malformed when no connection
// string can carry it.
void NativeDbCheckField(apperr::ValidationError& faults, std::string_view field, bool missing,
                        const errs::Result<std::string>& built) {
  if (missing) {
    faults.Add(NativeDbWireField(field), "validation.required");
  } else if (!built) {
    faults.Add(NativeDbWireField(field), "validation.malformed");
  }
}

errs::Error NativeDbFieldFault(std::string_view field, apperr::Code code) {
  apperr::ValidationError faults;
  faults.Add(NativeDbWireField(field), code);
  return *faults.Err();
}

}  // namespace

void ValidateNativeDatabaseFields(const NativeDatabaseFields& f, apperr::ValidationError& faults) {
  NativeDbCheckField(
      faults, "database.host", NativeDbBlank(f.host),
      pgdsn::FromFields(f.host, kNativeDbCheckUser, kNativeDbCheckPassword, kNativeDbCheckName));
  NativeDbCheckField(
      faults, "database.user", NativeDbBlank(f.user),
      pgdsn::FromFields(kNativeDbCheckHost, f.user, kNativeDbCheckPassword, kNativeDbCheckName));
  NativeDbCheckField(faults, "database.password", f.password.empty(),
                     pgdsn::FromFields(kNativeDbCheckHost, kNativeDbCheckUser, f.password.view(),
                                       kNativeDbCheckName));
  NativeDbCheckField(
      faults, "database.name", NativeDbBlank(f.name),
      pgdsn::FromFields(kNativeDbCheckHost, kNativeDbCheckUser, kNativeDbCheckPassword, f.name));
}

void ValidateNativeSchemaOwner(const NativeSchemaOwner& owner, apperr::ValidationError& faults) {
  NativeDbCheckField(faults, "schemaOwner.user", NativeDbBlank(owner.user),
                     pgdsn::FromFields(kNativeDbCheckHost, textfold::TrimSpace(owner.user),
                                       kNativeDbCheckPassword, kNativeDbCheckName));
  NativeDbCheckField(faults, "schemaOwner.password", owner.password.empty(),
                     pgdsn::FromFields(kNativeDbCheckHost, kNativeDbCheckUser,
                                       owner.password.view(), kNativeDbCheckName));
}

errs::Error NativeDatabaseInputError() {
  return NativeDbFieldFault("database.dsn", "validation.malformed");
}

errs::Result<void> PrepareNativeSchema(const NativeServerSetup& setup, const ctx::Context& ctx,
                                       std::string_view dsn, std::string_view key,
                                       const NativeSchemaOwner& owner, bool apply) {
  if (!setup.schema) return errs::Fail(apperr::New("internal.unavailable"));
  return setup.schema(ctx, dsn, key, owner, apply);
}

errs::Result<void> PrepareNativeSelfSchema(const NativeServerSetup& setup, const ctx::Context& ctx,
                                           std::string_view dsn, std::string_view key, bool apply) {
  if (setup.self_schema) return setup.self_schema(ctx, dsn, key, apply);
  if (apply) return {};
  if (!setup.probe) return errs::Fail(apperr::New("internal.unavailable"));
  return setup.probe(ctx, dsn, key);
}

errs::Result<void> GuardNativeDatabaseUse(const NativeServerSetup& setup, const ctx::Context& ctx,
                                          std::string_view dsn, bool confirmed) {
  if (confirmed || !setup.inspect) return {};
  KV_ASSIGN_OR_RETURN(const std::string use, setup.inspect(ctx, dsn));
  if (use.empty()) return {};
  return errs::Fail(
      apperr::New("resource.conflict").WithParams(apperr::MustParams({{"databaseUse", use}})));
}

errs::Result<NativeDatabaseList> DiscoverNativeDatabaseList(
    const NativeServerSetup& setup, const ctx::Context& ctx,
    const NativeDatabaseCredentials& login) {
  const NativeDatabaseFields fields{login.host, login.user, login.password, "postgres"};
  apperr::ValidationError faults;
  ValidateNativeDatabaseFields(fields, faults);
  if (std::optional<apperr::Error> fault = faults.Err()) return errs::Fail(*fault);
  errs::Result<std::string> dsn =
      pgdsn::FromFields(fields.host, fields.user, fields.password.view(), fields.name);
  if (!dsn) return errs::Fail(NativeDatabaseInputError());
  if (!setup.discover) return errs::Fail(apperr::New("internal.unavailable"));
  auto [bounded, cancel] = ctx::WithTimeout(ctx, kNativeDbStepTimeout);
  errs::Result<NativeDatabaseList> found = setup.discover(bounded, *dsn);
  cancel();
  return found;
}

errs::Result<void> CheckNativeDatabase(const NativeServerSetup& setup, const ctx::Context& ctx,
                                       std::string_view key,
                                       const NativeDatabaseProbeRequest& request) {
  if (request.driver != "postgres") {
    return errs::Fail(NativeDbFieldFault("database.driver", "validation.malformed"));
  }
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
  auto [bounded, cancel] = ctx::WithTimeout(ctx, kNativeDbStepTimeout);
  errs::Result<void> checked =
      GuardNativeDatabaseUse(setup, bounded, *dsn, request.database_in_use_confirmed);
  if (!checked) {
    cancel();
    return checked;
  }
  if (request.reset_database) {
    if (setup.reset_schema) {
      checked = setup.reset_schema(bounded, *dsn, key, false);
    } else {
      checked = errs::Fail(apperr::New("database.reset_permissions"));
    }
  } else if (request.schema_owner) {
    checked = PrepareNativeSchema(setup, bounded, *dsn, key, *request.schema_owner, false);
  } else {
    checked = PrepareNativeSelfSchema(setup, bounded, *dsn, key, false);
  }
  cancel();
  return checked;
}

}  // namespace kalvento::app::installation
