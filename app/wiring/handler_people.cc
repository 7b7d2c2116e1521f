// The sessions and staff steps: who signs in and how, the installation's
// identity, the staff services and the options' people-facing fields.

#include "app/connections/interim.h"
#include "app/runtime/demonstration.h"
#include "app/runtime/open_store.h"
#include "app/wiring/handler_parts.h"
#include "internal/domain/monitoring/error_ring.h"
#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/info/boot_facts.h"
#include "internal/kernel/auth/staff_signer.h"
#include "internal/kernel/version/version.h"
#include "internal/platform/clock/clock.h"
#include "internal/services/demoseed/apart.h"
#include "internal/services/server/serverinstallation/installation_identity.h"
#include "internal/services/setup/repository.h"
#include "internal/services/signin/account_sessions.h"
#include "internal/store/changefeed/observed.h"

namespace kalvento::app::wiring {

errs::Result<void> OpenSessions(HandlerParts& p) {
  const ctx::Context c = ctx::Background();
  std::optional<standins::StandIns> stand_ins = p.options.stand_ins;
  if (!stand_ins) {
    KV_ASSIGN_OR_RETURN(stand_ins, standins::StandInsFromEnvironment(config::ProcessEnvironment(),
                                                                     p.config.IsProduction()));
  }
  KV_ASSIGN_OR_RETURN(p.session,
                      BuildSessionParts(p.st, p.config, stand_ins, p.options.session_clock));
  p.setup_repo = p.session.setup;
  KV_TRY(demoseed::RefuseADemonstrationOnAPharmacy(c, p.session.setup.get(), p.config));
  KV_ASSIGN_OR_RETURN(ossl::SecretBytes release_key, NewReleaseKey(p.config));
  p.release_key = std::move(release_key);
  KV_ASSIGN_OR_RETURN(p.location, PharmacyLocation());
  p.identity = std::make_shared<installation::InstallationIdentitySource>(p.setup_repo.get());
  // A native server serves the pharmacy its management binds it to, read
  // under its one data-retrieval gate.
  if (p.config.NativeServer()) {
    p.native = OpenNativeServerParts(p.st);
    p.identity = p.native->identity;
  }
  p.settings_repo = std::make_shared<repository::settings::Repository>(*p.st, p.read_cache.get());
  return {};
}

errs::Result<void> AddStaffAndSignIn(HandlerParts& p) {
  const startup::Config& config = p.config;
  const SessionParts& parts = p.session;
  runtime::AnnounceMasterKeyExposure(&p.log, config);
  p.settings = std::make_shared<domain::settings::Service>(
      std::make_shared<repository::settings::ServiceStore>(p.settings_repo));
  p.staff_records = std::make_shared<repository::settings::StaffRecords>(p.settings_repo);
  KV_ASSIGN_OR_RETURN(auth::StaffSigner staff_tokens, auth::NewStaffSigner(p.release_key->view()));
  p.station_tokens = staff_tokens;
  p.staff_service = std::make_shared<domain::staff::Service>(p.staff_records, p.staff_records,
                                                             std::move(staff_tokens));
  KV_ASSIGN_OR_RETURN(auth::Throttle staff_throttle, auth::NewThrottle(auth::Kind::kPassword));

  auto ring = std::make_unique<logging::FaultRing>(
      std::make_shared<domain::monitoring::ErrorRing>(clock::Now));
  p.activity = logging::OpenRuntimeActivity(p.log, config);

  httpapi::Options& o = p.o;
  o.socketless_native =
      config.Inner().deployment == config::kDesktop || p.options.socketless_native;
  o.version = version::Current();
  o.web_fs = p.web;
  o.logger = p.log;
  o.activity = p.activity.get();
  p.faults = std::make_unique<logging::ActivityFaults>(
      std::move(ring), [activity = p.activity] { return activity->Health(); }, clock::Now);
  o.faults = p.faults.get();
  o.public_origin = config.Inner().public_origin;
  o.device_token = std::string(config.Inner().device_token.view());
  o.trust_proxy = config.Inner().trust_proxy;
  p.account_origin = AccountOriginOf(config);
  o.info = httpapi::info::Runtime{
      .network_client = false,
      .facts = p.native ? NativeFacts(p.identity, ShopSource(p.record->shop_mode)) : nullptr,
      .boot = p.native ? nullptr
                       : std::make_shared<const httpapi::info::BootFacts>(
                             httpapi::info::BootFacts::Options{
                                 .setup = p.setup_repo,
                                 .origin = config.Inner().account_base_url,
                                 .source = ShopSource(p.record->shop_mode),
                                 .inventory_expiry_available =
                                     app::connections::InventoryExpiryAvailable(p.record.get()),
                                 .tenant = [](const ctx::Context& c) -> const tenant::ID* {
                                   const auth::Session* session = httpapi::chain::SessionIn(c);
                                   return session == nullptr ? nullptr : &session->tenant;
                                 }}),
      .has_session = {},
      .portal_before_sign_in = false};
  o.sessions = parts.sessions;
  o.session_policy_memory = parts.policy.get();
  o.setup = p.identity.get();
  o.setup_record = p.setup_repo;
  o.setup_server = config.NativeServer().has_value();
  p.feed = std::make_unique<store::changefeed::TrackerFeed>(store::changefeed::FromStore(*p.st));
  o.data_changes = p.feed.get();
  o.change_publisher = p.feed.get();
  o.sign_in = parts.sign_in;
  o.account_profiles = parts.sign_in;
  o.avatars = parts.avatars.get();
  o.login_throttle = parts.throttle;
  o.password_throttle = parts.password_throttle;
  p.roster = std::make_shared<domain::settings::SettingsRoster>(p.settings);
  o.roster = p.roster.get();
  o.account_names = p.roster.get();
  o.accounts = httpapi::auth::AccountsDeps{parts.sign_in, p.roster.get(), p.staff_service.get()};
  auto account_sessions = std::make_shared<signin::MemoryAccountSessions>(p.options.session_clock);
  // The sessions of this process are the ones it signed in: what an ended
  // process knew of its own (their sign-outs, idle ends and account data)
  // ended with it, so its tokens are refused on every route that needs a
  // session, from the same instant the session view refuses them.
  if (o.sessions) o.sessions->kept_since = account_sessions->KeptSince();
  o.account_sessions = std::move(account_sessions);
  // The info facts, the set-up gate and the pharmacy language all read the
  // set-up record through this memo; the session policy and the account
  // sessions above are held in memory too. The staff list reads the staff
  // records of the pharmacy the installation is set up for, whose sessions
  // these are, through the read cache, and the settings read those and the
  // settings document.
  const std::shared_ptr<const setup::RecordMemo> memo(p.setup_repo->memo());
  o.views_from_memory = {
      .setup = [memo] { return memo->Find() != nullptr; },
      .staff =
          [memo, settings = p.settings_repo] {
            const std::optional<tenant::ID> pharmacy = memo->HeldPharmacy();
            return pharmacy && settings->EmployeesHeld(*pharmacy);
          },
      .settings =
          [memo, settings = p.settings_repo] {
            const std::optional<tenant::ID> pharmacy = memo->HeldPharmacy();
            return pharmacy && settings->DocumentHeld(*pharmacy);
          },
  };
  o.staff = httpapi::auth::StaffDeps{.management_pin_only = false,
                                     .service = p.staff_service.get(),
                                     .throttle = std::move(staff_throttle)};
  o.pharmacy_language = [identity = p.identity](const ctx::Context& rc) {
    return identity->Language(rc);
  };
  return {};
}

}  // namespace kalvento::app::wiring
