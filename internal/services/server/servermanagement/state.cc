#include "internal/services/server/servermanagement/state.h"

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/contextfault/contextfault.h"
#include "internal/platform/ossl/secret.h"
#include "internal/services/server/serveradmin/credentials.h"
#include "internal/store/errors.h"

namespace kalvento::servermanagement {

namespace {

// A lost database is told as such: the administrator must restart the
// server, which no retry replaces.
errs::Error UnavailableAfter(const errs::Error& cause) {
  if (errs::Is(cause, store::kErrRuntimeOwnership)) {
    return apperr::New("database.restart_required").Wrap(cause);
  }
  return contextfault::Wrap(Unavailable(), cause);
}

errs::Result<store::Collection> CollectionNamed(std::string_view name) {
  auto collection = store::ParseCollection(name);
  if (!collection) return errs::Fail(Unavailable());
  return *collection;
}

bool Valid(const StoredConfiguration& stored) {
  const Configuration& config = stored.configuration;
  if (stored.version != kRecordVersion) return false;
  if (config.language != "de" && config.language != "en") return false;
  if (clock::IsZero(config.completed_at)) return false;
  if (config.demo) return config.partner.IsZero();
  return config.partner.Validate().has_value();
}

// Nothing when the document is missing; internal.unavailable when it exists
// or cannot be read.
errs::Result<void> RequireMissing(const ctx::Context& c, store::Store& st,
                                  std::string_view collection_name, std::string_view id) {
  KV_ASSIGN_OR_RETURN(const store::Collection collection, CollectionNamed(collection_name));
  auto got = st.Documents().Get(c, tenant::Platform(), collection, id);
  if (got) {
    // Only its existence matters; what it holds goes at once.
    ossl::Wipe(got->payload);
    return errs::Fail(Unavailable());
  }
  if (errs::Is(got.error(), store::kErrNotFound)) return {};
  return errs::Fail(UnavailableAfter(got.error()));
}

// Nothing when the staging scope holds no record of the collection.
errs::Result<void> RequireNoneStaged(const ctx::Context& c, store::Store& st,
                                     std::string_view collection_name) {
  KV_ASSIGN_OR_RETURN(const store::Collection collection, CollectionNamed(collection_name));
  static const tenant::ID staging = *tenant::ParseScope(kStagingScope);
  auto page = st.Documents().List(c, staging, collection, store::ListQuery{.limit = 1});
  if (!page) return errs::Fail(UnavailableAfter(page.error()));
  if (page->records.empty()) return {};
  for (store::Record& record : page->records) ossl::Wipe(record.payload);
  return errs::Fail(Unavailable());
}

}  // namespace

const jsonx::Fields<SharedDraft>& SharedDraft::JsonFields() {
  static const jsonx::Fields<SharedDraft> fields{
      jsonx::Field<&SharedDraft::settings>("settings", jsonx::kOmitEmpty),
      jsonx::Field<&SharedDraft::rooms>("rooms", jsonx::kOmitEmpty),
  };
  return fields;
}

Configuration::~Configuration() {
  ossl::Wipe(partner.api_key);
  ossl::Wipe(partner.interim.password);
}

const jsonx::Fields<Configuration>& Configuration::JsonFields() {
  static const jsonx::Fields<Configuration> fields{
      jsonx::Field<&Configuration::shared_draft>("sharedDraft", jsonx::kOmitEmpty),
      jsonx::Field<&Configuration::pharmacy_draft>("pharmacyDraft", jsonx::kOmitEmpty),
      jsonx::Field<&Configuration::demo>("demo", jsonx::kOmitEmpty),
      jsonx::Field<&Configuration::language>("language"),
      jsonx::Field<&Configuration::partner>("partner"),
      jsonx::Field<&Configuration::discovered>("discovered"),
      jsonx::Field<&Configuration::completed_at>("completedAt"),
  };
  return fields;
}

const jsonx::Fields<StoredConfiguration>& StoredConfiguration::JsonFields() {
  static const jsonx::Fields<StoredConfiguration> fields{
      jsonx::Field<&StoredConfiguration::version>("version"),
      jsonx::Embed<&StoredConfiguration::configuration>(),
  };
  return fields;
}

errs::Error Unavailable() { return apperr::New("internal.unavailable"); }

errs::Result<Configuration> Load(const ctx::Context& c, store::Store& st) {
  KV_ASSIGN_OR_RETURN(const store::Collection settings, CollectionNamed(kSettingsCollection));
  KV_ASSIGN_OR_RETURN(store::Record record,
                      st.Documents().Get(c, tenant::Platform(), settings, kManagementID));
  jsonx::DecodeOptions options = jsonx::DecodeOptions::Strict();
  options.match = jsonx::MemberMatch::kExact;
  options.max_bytes = kMaxRecordBytes;
  StoredConfiguration stored;
  const bool decoded = jsonx::Decode(record.payload, stored, options).has_value();
  ossl::Wipe(record.payload);
  if (!decoded || !Valid(stored)) return errs::Fail(Unavailable());
  return std::move(stored.configuration);
}

errs::Result<ManagementState> ReadManagementState(const ctx::Context& c, store::Store& st) {
  auto required = serveradmin::ReadRequired(c, &st);
  if (!required) {
    if (errs::Is(required.error(), store::kErrRuntimeOwnership))
      return errs::Fail(required.error());
    return errs::Fail(UnavailableAfter(required.error()));
  }
  auto loaded = Load(c, st);
  bool absent = false;
  if (!loaded) {
    if (errs::Is(loaded.error(), store::kErrRuntimeOwnership)) return errs::Fail(loaded.error());
    if (!errs::Is(loaded.error(), store::kErrNotFound)) {
      return errs::Fail(UnavailableAfter(loaded.error()));
    }
    absent = true;
  }
  if (*required != absent) return errs::Fail(Unavailable());
  if (!absent) return ManagementState{.required = false, .configuration = std::move(*loaded)};

  KV_TRY(RequireMissing(c, st, kLogoCollection, kLogoID));
  for (const std::string_view id : {kPairingCandidatesID, kBindingID, kSyncID}) {
    KV_TRY(RequireMissing(c, st, kSettingsCollection, id));
  }
  for (const std::string_view collection : {kOrderCacheCollection, kOfficeCacheCollection}) {
    KV_TRY(RequireNoneStaged(c, st, collection));
  }
  return ManagementState{.required = true, .configuration = {}};
}

errs::Result<ManagementState> ReadRepository::Read(const ctx::Context& c) const {
  ManagementState state;
  auto ran = st_->InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    state = {};
    KV_ASSIGN_OR_RETURN(state, ReadManagementState(c, tx));
    return {};
  });
  if (!ran) return errs::Fail(UnavailableAfter(ran.error()));
  return state;
}

errs::Result<bool> ReadRepository::Required(const ctx::Context& c) const {
  KV_ASSIGN_OR_RETURN(const ManagementState state, Read(c));
  return state.required;
}

errs::Result<Configuration> ReadRepository::Load(const ctx::Context& c) const {
  KV_ASSIGN_OR_RETURN(ManagementState state, Read(c));
  if (state.required) return errs::Fail(apperr::New("setup.incomplete"));
  return std::move(state.configuration);
}

}  // namespace kalvento::servermanagement
