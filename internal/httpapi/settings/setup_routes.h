#pragma once

// The first-run set-up routes: whether set-up is still required (with what
// the installation offers for it), the check of the partner credentials,
// and the completion that writes the set-up record. A demonstration is
// accepted only from a client on the same machine.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/setup/state.h"

namespace kalvento::setup {
class Repository;
struct DiscoveredPharmacy;
struct Database;
struct DemoOffer;
struct AccountLink;
struct PharmacyIdentity;
}  // namespace kalvento::setup

namespace kalvento::httpapi::chain {
class APIMux;
}  // namespace kalvento::httpapi::chain

namespace kalvento::httpapi::settings {

// (context, API key, dashboard host, e-mail, password) → what was found.
using PartnerCheckFunc = std::function<errs::Result<setup::DiscoveredPharmacy>(
    const ctx::Context&, std::string_view, std::string_view, std::string_view, std::string_view)>;
// (API key, host, e-mail, password) → what an earlier check of exactly these
// found.
using PartnerProofFunc = std::function<errs::Result<setup::DiscoveredPharmacy>(
    std::string_view, std::string_view, std::string_view, std::string_view)>;
// (context, account link of the completion) → the pharmacy those
// credentials belong to.
using PharmacyIdentityFunc = std::function<errs::Result<setup::PharmacyIdentity>(
    const ctx::Context&, const setup::AccountLink&)>;
// The database an installation manages itself.
using SetupStorageFunc = std::function<setup::Database()>;

struct SetupRoutesOptions {
  std::shared_ptr<const setup::Repository> setup{};   // completion needs it
  std::shared_ptr<setup::SetupState> state_reader{};  // asked instead of setup
  SetupStorageFunc storage{};                         // optional
  bool setup_server = false;
  std::string account_base_url{};
  bool socketless_native = false;
  std::function<errs::Result<void>(const ctx::Context&)> demo_setup_completed{};  // optional
  PartnerCheckFunc partner_check{};                                               // optional
  PartnerProofFunc partner_proof{};                                               // optional
  PharmacyIdentityFunc pharmacy_identity{};                                       // optional
};

// Mounts GET /api/v1/setup/state, POST /api/v1/setup/partner and POST
// /api/v1/setup/complete.
void RegisterSetupRoutes(chain::APIMux& mux, SetupRoutesOptions options);

// The set-up record's Required as a set-up state; none without a record.
std::shared_ptr<setup::SetupState> SetupRecordState(std::shared_ptr<const setup::Repository> setup);

// The demonstration offer as the open set-up state shows it: the database's
// connection string without its password, empty when it cannot be read.
setup::DemoOffer OpenDemoOffer(setup::DemoOffer offer);

// Whether the request's peer is this machine: the host part of the remote
// address (the whole address without a port) parses as a loopback address.
bool DemoClaimIsLocal(std::string_view remote_addr);

}  // namespace kalvento::httpapi::settings
