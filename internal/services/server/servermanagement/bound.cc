#include "internal/services/server/servermanagement/bound.h"

#include <memory>
#include <utility>

#include "internal/domain/settings/settings.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/networksetup/networksetup.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/contextfault/contextfault.h"
#include "internal/platform/ossl/secret.h"
#include "internal/repository/settings/repository.h"
#include "internal/services/setup/repository.h"
#include "internal/store/errors.h"

namespace kalvento::servermanagement {
namespace {

using networkpairing::DecodePairing;
using networkpairing::kMaxPharmacyName;
using networkpairing::PairingOrigin;
using networkpairing::PairingPool;
using networkpairing::PairingText;
using networkpairing::ReadPairingPool;
using networkpairing::SafePairingError;
using networkpairing::StoredCandidate;

bool ValidLanguage(std::string_view language) { return language == "de" || language == "en"; }

// The tenant's settings document must load and merge. A failed load comes
// back as it is; one that does not merge is internal.unavailable.
errs::Result<void> RequireSettings(const ctx::Context& c, store::Store& tx,
                                   const tenant::ID& tenant) {
  KV_ASSIGN_OR_RETURN(const repository::settings::Document document,
                      SettingsRepositoryOver(tx).Load(c, tenant));
  if (!domain::settings::Merge(document.JSON())) return errs::Fail(Unavailable());
  return {};
}

// A load failure that must stay what it is: the runtime refusal, and a
// request that ended.
bool PassedOn(const errs::Error& err) {
  return errs::Is(err, store::kErrRuntimeOwnership) || errs::Is(err, ctx::kCanceled) ||
         errs::Is(err, ctx::kDeadlineExceeded);
}

// The binding record, checked against its rules and the pool.
errs::Result<BindingRecord> CheckedBinding(std::string_view payload, const PairingPool& pool) {
  auto record = DecodePairing<BindingRecord>(payload);
  if (!record || record->schema != kBindingSchema || !tenant::Parse(record->tenant) ||
      !PairingText(record->name, kMaxPharmacyName) || !PairingOrigin(record->account_origin) ||
      !ValidLanguage(record->language) || !pool.bound || pool.version == 0 ||
      pool.origin != record->account_origin) {
    return errs::Fail(Unavailable());
  }
  return std::move(*record);
}

errs::Result<LoadedInstallation> Load(const ctx::Context& c, const ReadRepository* repository,
                                      bool staging_while_unbound) {
  if (repository == nullptr) return errs::Fail(Unavailable());
  BoundRead read;
  auto ran = repository->store().InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    read = {};
    KV_ASSIGN_OR_RETURN(read, ReadBoundState(c, tx));
    return {};
  });
  if (!ran) return errs::Fail(SafePairingError(ran.error()));
  if (read.installation) return LoadedInstallation{std::move(*read.installation), true};
  if (!staging_while_unbound) return LoadedInstallation{};
  const Configuration& config = read.state.configuration;
  return LoadedInstallation{.installation = {.tenant = *tenant::ParseScope(kStagingScope),
                                             .name = config.discovered.name,
                                             .language = config.language},
                            .bound = false};
}

}  // namespace

repository::settings::Repository SettingsRepositoryOver(store::Store& tx) {
  return repository::settings::Repository(tx);
}

const jsonx::FieldTable& BindingRecord::JsonFields() {
  static const jsonx::Fields<BindingRecord> fields{
      jsonx::Field<&BindingRecord::schema>("Schema"),
      jsonx::Field<&BindingRecord::tenant>("Tenant"),
      jsonx::Field<&BindingRecord::name>("Name"),
      jsonx::Field<&BindingRecord::account_origin>("AccountOrigin"),
      jsonx::Field<&BindingRecord::language>("Language"),
  };
  return fields;
}

errs::Result<BoundRead> ReadBoundState(const ctx::Context& c, store::Store& tx) {
  KV_ASSIGN_OR_RETURN(ManagementState management, ReadManagementState(c, tx));
  if (management.required) return errs::Fail(apperr::New("setup.incomplete"));
  if (management.configuration.demo) return ReadDemoBound(c, tx, management.configuration);

  BoundRead read;
  read.state.configuration = std::move(management.configuration);
  KV_ASSIGN_OR_RETURN(read.state.pool, ReadPairingPool(c, tx));
  const PairingPool& pool = read.state.pool;
  bool consumed = false;
  if (pool.candidates) {
    for (const StoredCandidate& candidate : *pool.candidates) {
      // Only a demonstration server has candidates of the demonstration.
      if (candidate.tenant == tenant::Demo().String()) return errs::Fail(Unavailable());
      consumed = consumed || candidate.consumed;
    }
  }

  KV_ASSIGN_OR_RETURN(const store::Collection settings,
                      store::ParseCollection(kSettingsCollection));
  auto got = tx.Documents().Get(c, tenant::Platform(), settings, kBindingID);
  if (!got) {
    if (!errs::Is(got.error(), store::kErrNotFound)) return errs::Fail(got.error());
    // A bound pool or a redeemed candidate without its binding: the
    // binding went missing, which no read may paper over.
    if (pool.bound || consumed) return errs::Fail(Unavailable());
    return read;
  }
  auto binding = CheckedBinding(got->payload, pool);
  ossl::Wipe(got->payload);
  if (!binding) return errs::Fail(binding.error());
  const tenant::ID bound = *tenant::Parse(binding->tenant);

  if (auto settled = RequireSettings(c, tx, bound); !settled) {
    if (PassedOn(settled.error())) return errs::Fail(settled.error());
    return errs::Fail(contextfault::Wrap(Unavailable(), settled.error()));
  }
  read.installation = BoundInstallation{
      .tenant = bound,
      .name = std::move(binding->name),
      .account_origin = std::move(binding->account_origin),
      .language = std::move(binding->language),
      .demo = false,
  };
  return read;
}

errs::Result<BoundRead> ReadDemoBound(const ctx::Context& c, store::Store& tx,
                                      const Configuration& configuration) {
  auto set_up = setup::Repository::Over(tx).Load(c);
  if (!set_up) return errs::Fail(contextfault::Wrap(Unavailable(), set_up.error()));
  if (!set_up->demo || set_up->identity.tenant != tenant::Demo() ||
      set_up->language != configuration.language) {
    return errs::Fail(Unavailable());
  }
  KV_TRY(RequireSettings(c, tx, tenant::Demo()));

  BoundRead read;
  read.state.configuration = configuration;
  KV_ASSIGN_OR_RETURN(read.state.pool, ReadPairingPool(c, tx));
  if (read.state.pool.candidates) {
    for (const StoredCandidate& candidate : *read.state.pool.candidates) {
      if (candidate.tenant != tenant::Demo().String()) return errs::Fail(Unavailable());
    }
  }
  read.installation = BoundInstallation{
      .tenant = tenant::Demo(),
      .name = std::string(setup::kDemoPharmacyName),
      .account_origin = std::string(networksetup::kDemoAccountOrigin),
      .language = configuration.language,
      .demo = true,
  };
  return read;
}

errs::Result<LoadedInstallation> LoadBound(const ctx::Context& c,
                                           const ReadRepository* repository) {
  return Load(c, repository, false);
}

errs::Result<LoadedInstallation> LoadData(const ctx::Context& c, const ReadRepository* repository) {
  return Load(c, repository, true);
}

errs::Result<tenant::ID> BoundOwner(const ctx::Context& c, const ReadRepository* repository) {
  if (errs::Error ended = c.Err()) return errs::Fail(ended);
  KV_ASSIGN_OR_RETURN(const LoadedInstallation read, LoadBound(c, repository));
  if (!read.bound) return errs::Fail(apperr::New("setup.incomplete"));
  const tenant::ID& owner = read.installation.tenant;
  if (owner.IsZero() || owner.IsPlatform() || !owner.Validate() ||
      read.installation.demo != (owner == tenant::Demo())) {
    return errs::Fail(Unavailable());
  }
  return owner;
}

}  // namespace kalvento::servermanagement
