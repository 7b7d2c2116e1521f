// The server's first set-up: the check of the partner credentials and the
// one completion that leaves the state "set-up required".

#include <chrono>
#include <string>
#include <utility>

#include "internal/domain/workflowpreset/preset.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/contextfault/contextfault.h"
#include "internal/platform/ossl/secret.h"
#include "internal/services/server/servermanagement/partner_settings.h"
#include "internal/services/server/servermanagement/service.h"
#include "internal/services/server/servermanagement/shared_settings.h"
#include "internal/services/setup/config.h"
#include "internal/services/setup/repository.h"
#include "internal/store/errors.h"

namespace kalvento::servermanagement {
namespace {

apperr::Field FieldNamed(std::string_view name) {
  auto field = apperr::FieldByName(name);
  if (!field) throw errs::Panic("servermanagement: field " + std::string(name) + " is unknown");
  return *field;
}

// Nothing while set-up is still required.
errs::Result<void> AdmitSetup(const ctx::Context& c, const Service& service) {
  KV_ASSIGN_OR_RETURN(const bool required, service.Required(c));
  if (!required) return errs::Fail(apperr::New("setup.already_completed"));
  return {};
}

// A demonstration's state must carry no partner values (a demonstration
// record with credentials never loads again), so each given one is refused
// rather than dropped.
void AddDemoPartnerFaults(const setup::Partner& partner, apperr::ValidationError& faults) {
  for (const setup::PartnerMember& member : setup::PartnerMembers(partner)) {
    if (!member.value.empty()) faults.Add(FieldNamed(member.field), "validation.malformed");
  }
}

// A failed completion transaction as the console sees it.
errs::Error CompletionError(const errs::Error& err) {
  if (errs::Is(err, store::kErrAlreadyExists) || errs::Is(err, store::kErrVersionConflict)) {
    return apperr::New("setup.already_completed");
  }
  if (auto fault = apperr::From(err)) return apperr::New(fault->code()).WithParams(fault->params());
  return contextfault::Wrap(Unavailable(), err);
}

// The installation's set-up record of the demonstration, written by the
// set-up repository over the completion's transaction.
setup::Config DemoSetupRecord(std::string_view language) {
  setup::Config config = setup::DemoConfig();
  config.language = std::string(language);
  return config.WithManagedStorage(setup::Database{.driver = "postgres", .dsn = ""});
}

}  // namespace

errs::Result<setup::DiscoveredPharmacy> Service::CheckPartner(const ctx::Context& c,
                                                              const setup::Partner& partner) {
  KV_TRY(AdmitSetup(c, *this));
  if (partner_ == nullptr) return errs::Fail(apperr::New("internal.not_implemented"));
  return partner_->Verify(c, partner);
}

errs::Result<void> Service::CompleteSetup(const ctx::Context& c, std::string_view language,
                                          const setup::Partner& partner,
                                          std::string_view admin_password, bool demo,
                                          std::string_view preset) {
  sync::MutexLock lock(mu_);
  KV_TRY(AdmitSetup(c, *this));

  apperr::ValidationError faults;
  if (language != "de" && language != "en")
    faults.Add(FieldNamed("language"), "validation.malformed");
  const domain::workflowpreset::Preset* chosen = nullptr;
  if (!preset.empty()) {
    chosen = domain::workflowpreset::Find(preset);
    if (chosen == nullptr) faults.Add(FieldNamed("preset"), "validation.malformed");
  }
  if (demo) AddDemoPartnerFaults(partner, faults);
  if (auto err = faults.Err()) return errs::Fail(*err);

  Configuration config;
  config.demo = demo;
  config.language = std::string(language);
  if (demo) {
    config.discovered.name = std::string(setup::kDemoPharmacyName);
  } else {
    KV_ASSIGN_OR_RETURN(config.discovered, partner_->Require(partner));
    config.partner = partner;
  }
  config.discovered.logo_preview_data_url.clear();
  config.completed_at = std::chrono::floor<std::chrono::seconds>(clock_());

  auto encoded = EncodeStoredConfiguration(config);
  if (!encoded) return errs::Fail(encoded.error());
  std::string record = std::move(*encoded);
  // The transaction runs on this thread while the lock is held.
  auto ran = st_.InTx(c, [&](store::Store& tx) KV_REQUIRES(mu_) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(const ManagementState state, ReadManagementState(c, tx));
    if (!state.required) return errs::Fail(apperr::New("setup.already_completed"));
    serveradmin::Credentials credentials(&tx, entropy_);
    KV_TRY(credentials.Initialize(c, admin_password));
    if (demo) {
      KV_TRY(setup::Repository::Over(tx).Complete(c, DemoSetupRecord(config.language)));
    }
    KV_TRY(PutConfigurationRecord(c, tx, record, store::kCreateOnly));
    // Before the first binding the preset lands in the shared draft of the
    // record just written.
    if (chosen != nullptr) KV_TRY(WriteWorkflowPreset(c, tx, *chosen));
    return {};
  });
  ossl::Wipe(record);
  if (!ran) return errs::Fail(CompletionError(ran.error()));
  return {};
}

}  // namespace kalvento::servermanagement
