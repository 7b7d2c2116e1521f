#pragma once

// The server administration's entry into the management state: the reads
// of the state, the administrator's sign-in and password change, and the
// paired-workstation list the application hands to the network runtime.
// The service keeps nothing between calls but what it was built with; the
// state itself is the record "server-management" and the administrator
// credential is its own record.

#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/network/networkpairing/clients.h"
#include "internal/services/server/serveradmin/credentials.h"
#include "internal/services/server/serveradmin/sessions.h"
#include "internal/services/server/servermanagement/partner_settings.h"
#include "internal/services/server/servermanagement/state.h"
#include "internal/services/setup/partner.h"
#include "internal/store/store.h"

namespace kalvento::servermanagement {

// The gate between partner-data retrievals and the first binding; one per
// server process.
class DataGate;

class Service;

// Every part is required, else internal.unavailable; so is the
// paired-workstation list, built over the same store, clock and entropy
// with the bound-tenant reader. The data gate is set later. The store must
// outlive the service.
errs::Result<std::unique_ptr<Service>> New(store::Store& st, serveradmin::Entropy entropy,
                                           clock::NowFunc clock,
                                           std::shared_ptr<setup::PartnerVerification> partner,
                                           networkpairing::BoundTenantReader bound);

// Shared by the console's routes and the composition root.
class Service {
 public:
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Given once by the composition root, before the console serves.
  void SetDataGate(std::shared_ptr<DataGate> gate);
  // Absent until SetDataGate.
  std::shared_ptr<DataGate> data_gate() const;
  // The list made by New: the application observes it and hands it to the
  // network runtime.
  std::shared_ptr<networkpairing::Clients> Clients() const { return clients_; }

  // Checks partner credentials while set-up is still required
  // (setup.already_completed afterwards): the verification's field faults,
  // its probe's refusal, or the pharmacy the partner platform reports. The
  // verification remembers the accepted credentials for an hour.
  errs::Result<setup::DiscoveredPharmacy> CheckPartner(const ctx::Context& c,
                                                       const setup::Partner& partner);
  // Completes set-up once, in one transaction: the administrator
  // credential, for a demonstration the installation's set-up record, the
  // management state and the chosen preset. A demonstration takes no
  // partner values; a partner installation takes only credentials
  // CheckPartner accepted within the hour (else setup.incomplete).
  errs::Result<void> CompleteSetup(const ctx::Context& c, std::string_view language,
                                   const setup::Partner& partner, std::string_view admin_password,
                                   bool demo, std::string_view preset);

  // The partner settings of the console, without the key or the password.
  errs::Result<PartnerView> Partner(const ctx::Context& c) const;
  // Replaces the partner credentials shown at the revision, after the
  // partner platform accepted them; under the data gate as a writer.
  // authz.forbidden for a demonstration, resource.conflict for another
  // revision. Empty values keep what is stored (see UpdatedPartnerSettings).
  errs::Result<void> UpdatePartner(const ctx::Context& c, std::string_view revision,
                                   const setup::Partner& given);

  // Whether set-up is still required, and the completed state, as the read
  // repository over the service's store answers them.
  errs::Result<bool> Required(const ctx::Context& c) const;
  errs::Result<Configuration> Load(const ctx::Context& c) const;

  // Nothing when the pair is the administrator's: setup.incomplete before
  // set-up, auth.invalid_credentials for a wrong name or password, the
  // state's and the credential's failures otherwise.
  errs::Result<void> Authenticate(const ctx::Context& c, std::string_view user,
                                  std::string_view password);
  // A session token of the sessions after Authenticate passed.
  // internal.unavailable without sessions.
  errs::Result<std::string> Login(const ctx::Context& c, std::string_view user,
                                  std::string_view password, serveradmin::Sessions* sessions);
  // Replaces the password (the credential's refusals come back unchanged)
  // and then ends every administrator session. internal.unavailable without
  // sessions.
  errs::Result<void> ChangePassword(const ctx::Context& c, std::string_view current,
                                    std::string_view next, serveradmin::Sessions* sessions);

 private:
  // ReadPartnerSnapshot in a transaction of its own.
  errs::Result<PartnerSnapshot> Snapshot(const ctx::Context& c) const;
  errs::Result<void> AuthenticateLocked(const ctx::Context& c, std::string_view user,
                                        std::string_view password) KV_REQUIRES(mu_);

  friend errs::Result<std::unique_ptr<Service>> New(
      store::Store& st, serveradmin::Entropy entropy, clock::NowFunc clock,
      std::shared_ptr<setup::PartnerVerification> partner, networkpairing::BoundTenantReader bound);

  Service(store::Store& st, serveradmin::Entropy entropy, clock::NowFunc clock,
          std::shared_ptr<setup::PartnerVerification> partner,
          std::shared_ptr<networkpairing::Clients> clients)
      : st_(st),
        clock_(std::move(clock)),
        partner_(std::move(partner)),
        entropy_(std::move(entropy)),
        clients_(std::move(clients)) {}

  store::Store& st_;
  const clock::NowFunc clock_;
  const std::shared_ptr<setup::PartnerVerification> partner_;
  // Serialises set-up completion, sign-in and password change.
  sync::Mutex mu_;
  // The credentials' salts, read by those three only.
  const serveradmin::Entropy entropy_ KV_GUARDED_BY(mu_);
  const std::shared_ptr<networkpairing::Clients> clients_;
  mutable sync::Mutex gate_mu_;
  std::shared_ptr<DataGate> gate_ KV_GUARDED_BY(gate_mu_);
};

}  // namespace kalvento::servermanagement
