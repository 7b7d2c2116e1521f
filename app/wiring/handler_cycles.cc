// The cycles step: the background cycles the analytics routes and the
// set-up hold (built here, started once the runtime is complete), and the
// pharmacy logo's cycle.

#include "app/wiring/handler_parts.h"
#include "internal/services/cycles/backup_cycle.h"
#include "internal/services/cycles/logo_cycle.h"
#include "internal/services/server/serverinstallation/installation_identity.h"
#include "internal/services/server/serverinstallation/installation_pharmacies.h"

namespace kalvento::app::wiring {

namespace {

// The pharmacy of the installation: the configured one, else the one of
// its set-up record (which a native server's record overrides).
std::shared_ptr<const installation::InstallationPharmacies> InstallationPharmaciesOf(
    const startup::Config& config,
    std::shared_ptr<installation::InstallationIdentitySource> identity) {
  tenant::ID configured;
  if (auto parsed = tenant::Parse(config.Inner().integrations.pharmacy); parsed)
    configured = *parsed;
  return std::make_shared<const installation::InstallationPharmacies>(
      configured, config.NativeServer().has_value(),
      [identity =
           std::move(identity)](const ctx::Context& c) -> errs::Result<std::optional<tenant::ID>> {
        KV_ASSIGN_OR_RETURN(const installation::FoundIdentity found, identity->Load(c));
        if (!found.found) return std::nullopt;
        return found.identity.tenant;
      });
}

}  // namespace

errs::Result<void> AddCycles(HandlerParts& p) {
  // The analytics routes hold the cycles' fill jobs and their next passes.
  p.cycles = std::make_unique<RuntimeCycles>();
  p.cycles->searches = std::move(p.search.tasks);
  KV_ASSIGN_OR_RETURN(std::shared_ptr<const store::dump::Keys> dump_keys,
                      store::dump::Keys::FromMasterKey(p.config.Inner().master_key.view()));
  BuildRuntimeCycles(
      *p.cycles, p.o,
      {.store = p.st,
       .housekeeping = p.housekeeping,
       .record = p.record,
       .settings = p.settings_repo,
       .roster_cache = p.settings,
       .identity = [identity = p.identity](const ctx::Context& rc) { return identity->Load(rc); },
       .identity_source = p.identity,
       .native = p.native ? &*p.native : nullptr,
       .own_accounts = p.session.sign_in,
       .setup_server = p.o.setup_server,
       .backup_dir = cycles::BackupDir(p.config.DataDir()),
       .private_installation = p.config.PersonalInstallation(),
       .dump_keys = std::move(dump_keys),
       .location = p.location,
       .log = p.log});
  return {};
}

void AddLogoCycle(HandlerParts& p) {
  const std::shared_ptr<servermanagement::Pharmacy>& server_pharmacy = p.server_pharmacy;
  p.cycles->logos = cycles::BuildPharmacyLogoCycle(
      {.master_data = server_pharmacy,
       .data_pharmacies = server_pharmacy
                              ? cycles::PharmacyList(
                                    [retrieval = NativeRetrieval(*p.native, p.record->pharmacies)](
                                        const ctx::Context& rc) {
                                      return app::connections::DataPharmacies(rc, retrieval);
                                    })
                              : cycles::PharmacyList{},
       .demo = p.config.Inner().demo,
       .pharmacies = InstallationPharmaciesOf(p.config, p.identity),
       .gate = p.native ? p.native->gate : nullptr,
       .now = {},
       .timer = {}},
      p.log, p.logo_surface);
}

}  // namespace kalvento::app::wiring
