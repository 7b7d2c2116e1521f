/*
 * Decides which pharmacy an installation serves and whether it is a demonstration, then opens the
 * shop, telemedicine, carrier and release systems and logs what is running. OpenForeignSystems is
 * the outer entry: it builds the snapshot store and the digest scope, calls OpenIntegrations and
 * announces the result. OpenIntegrations settles the pharmacy and the demonstration flag first,
 * because the systems opened after them take both as given. The openers then share one connection
 * record, which they fill in place inside the returned value. A failure in a step returns at once,
 * so nothing is announced for a start that did not succeed.
 */
#include "app/wiring/integrations_open.h"

#include <utility>
#include <vector>

#include "app/connections/carrier_open.h"
#include "app/connections/filling_wiring.h"
#include "app/connections/history_wiring.h"
#include "app/connections/interim.h"
#include "app/connections/mutation_wiring.h"
#include "app/connections/office_wiring.h"
#include "app/connections/open_shop.h"
#include "app/connections/telemedicine_wiring.h"
#include "app/connections/ui_snapshots_wiring.h"
#include "app/runtime/demonstration.h"
#include "internal/integrations/carrier/client_for.h"
#include "internal/integrations/foreignsnapshots/stores.h"
#include "internal/integrations/printing/modes.h"
#include "internal/integrations/shop/adapters_analytics.h"
#include "internal/integrations/shop/modes.h"
#include "internal/integrations/telemedicine/provider.h"
#include "internal/integrations/telemedicine/vododedi.h"
#include "internal/kernel/crypto/keyring.h"
#include "internal/kernel/crypto/master_key.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/repository/foreigncache/repository.h"
#include "internal/services/demoseed/apart.h"
#include "internal/services/partnerconnections/setup_connection.h"
#include "internal/services/partnerfreshness/ui_snapshots.h"
#include "internal/services/server/serverinstallation/installation_identity.h"
#include "internal/services/setup/repository.h"
#include "internal/store/blob/guarded.h"
#include "internal/store/lease/store_records.h"

namespace kalvento::app::wiring {

namespace foreignsnapshots = ::kalvento::integrations::foreignsnapshots;

namespace conn = app::connections;
namespace ks = ::kalvento::integrations::shop;

namespace {

// Logged in place of the shop mode and the telemedicine provider when the record is a
// demonstration.
constexpr std::string_view kDemonstrationSimulated = "simulated (demonstration)";

}  // namespace

// A blank text succeeds with the zero id, so "   " is not an error. OpenIntegrations tests for
// that zero id with IsZero and then takes the pharmacy of the set-up record without comparing.
errs::Result<tenant::ID> ConfiguredPharmacy(std::string_view text) {
  const std::string_view trimmed = textfold::TrimSpace(text);
  if (trimmed.empty()) return tenant::ID();
  auto parsed = tenant::Parse(trimmed);
  if (!parsed) return errs::Fail(errs::Errorf("KALVENTO_PHARMACY: %w", parsed.error()));
  return *parsed;
}

// The order of the steps matters: the pharmacy, the demonstration flag, the settings derived from
// it, then the systems. The clock and the time zone are checked first because the openers below
// are handed both.
errs::Result<OpenedIntegrations> OpenIntegrations(const ctx::Context& c,
                                                  const IntegrationsInputs& in) {
  if (!in.now) return errs::Fail(errs::New("app: the foreign systems need a clock"));
  if (in.location == nullptr) {
    return errs::Fail(errs::New("app: the foreign systems need the pharmacy's time zone"));
  }
  std::shared_ptr<installation::InstallationIdentitySource> identity = in.identity;
  if (identity == nullptr) {
    identity = std::make_shared<installation::InstallationIdentitySource>(in.setup.get());
  }
  auto connection = std::make_shared<services::partnerconnections::SetupConnection>(
      services::partnerconnections::SetupConnectionParts{.repo = in.setup,
                                                         .identity = identity,
                                                         .settings = in.settings,
                                                         .management = in.management});
  const bool native = connection->Native();

  // On a native server the pharmacy stays zero at this point, and the configured text is not even
  // parsed, so a malformed one does not stop it.
  tenant::ID pharmacy;
  if (!native) {
    KV_ASSIGN_OR_RETURN(pharmacy, ConfiguredPharmacy(in.integrations.pharmacy));
  }
  // True when the set-up record has a say in the pharmacy: on a native server, or when the shop or
  // telemedicine settings leave their connection to the set-up. These tests read the settings as
  // configured, before the demonstration changes them.
  const bool owns =
      native || services::partnerconnections::SetupOwnsShop(in.integrations.shop) ||
      services::partnerconnections::SetupOwnsTelemedicine(in.integrations.telemedicine);
  if (owns) {
    KV_ASSIGN_OR_RETURN(const std::optional<tenant::ID> bound, connection->BoundPharmacy(c));
    if (bound.has_value()) {
      // With A configured and B bound the start fails; with A and A it goes on with A. With
      // nothing configured, B is taken. With A configured and nothing bound, this block is skipped
      // and A stays.
      if (!pharmacy.IsZero() && pharmacy != *bound) {
        return errs::Fail(errs::Errorf(
            "app: the configured pharmacy %s (KALVENTO_PHARMACY) does not match the pharmacy %s "
            "of the set-up record",
            pharmacy.String(), bound->String()));
      }
      pharmacy = *bound;
    }
  }
  // Runs after the pharmacy is settled, since both checks compare the configured overrides against
  // the final one.
  if (!native && in.setup != nullptr) {
    KV_TRY(services::partnerconnections::ValidateSetupShopOverride(pharmacy, in.integrations.shop));
    KV_TRY(services::partnerconnections::ValidateSetupTelemedicineOverride(
        pharmacy, in.integrations.telemedicine));
  }
  // The resolver asks the connection on each call instead of repeating the answer read above. It
  // stays empty when the set-up has no say in the pharmacy, and then only the fixed value is
  // passed on.
  installation::InstallationPharmacies::Resolver resolve;
  if ((native || in.setup != nullptr) && owns) {
    resolve = [connection](const ctx::Context& rc) { return connection->BoundPharmacy(rc); };
  }

  // Either source is enough: the mark in the set-up record, which is not read on a native server,
  // or the request made at start.
  bool demo = false;
  if (!native) {
    KV_ASSIGN_OR_RETURN(demo, demoseed::DemonstrationMark(in.setup.get()));
  }
  demo = demo || in.demo_requested;
  // From here on the shop, telemedicine, carrier and release settings come from seams. Reading
  // in.integrations for them instead would bypass the demonstration.
  const config::Integrations seams = demoseed::SeamsOf(demo, in.integrations);

  OpenedIntegrations opened;
  opened.connection = connection;
  // A reference into opened, so what the openers below write is already part of the result.
  conn::Integrations& record = opened.record;
  record.traffic = in.traffic;
  record.pharmacies = installation::InstallationPharmacies(pharmacy, native, std::move(resolve));
  record.demo = demo;

  KV_TRY(conn::OpenShop(record, {.pharmacy = pharmacy,
                                 .now = in.now,
                                 .setup = connection,
                                 .snapshots = in.snapshots,
                                 .shop = seams.shop,
                                 .zone = in.location,
                                 .scope = in.scope}));
  KV_TRY(conn::OpenTelemedicine(record, {.pharmacy = pharmacy,
                                         .now = in.now,
                                         .setup = connection,
                                         .snapshots = in.snapshots,
                                         .lease_records = in.lease_records,
                                         .settings = seams.telemedicine,
                                         .scope = in.scope,
                                         // The dashboard paces by the clock
                                         // of the partner traffic.
                                         .pacing = in.traffic ? in.traffic->clock : nullptr}));
  // This and the following steps work on a record that already holds the shop and the dashboard,
  // so they cannot move above those two.
  conn::AttachPreferredCatalogue(record);
  KV_TRY(conn::OpenInterim(record, {.pharmacy = pharmacy,
                                    .now = in.now,
                                    .setup = connection,
                                    .telemedicine = seams.telemedicine,
                                    .zone = in.location}));
  conn::AttachFillingSource(record, connection, in.now);
  conn::WireUISnapshots(record, in.snapshots, in.now, in.scope);
  // The live shop's analytics read the persisted order history.
  KV_TRY(conn::OpenAnalyticsHistory(
      record,
      {.snapshots = in.snapshots, .now = in.now, .location = in.location, .scope = in.scope}));
  // Copied out only after the analytics step has run on the record.
  opened.history = record.history;
  opened.ui_parts = services::partnerfreshness::UISnapshotParts(
      record.filling, record.filling_setup, record.filling_cache, record.mail_template_cache,
      {.credentials = record.rx_credentials,
       .snapshots = in.snapshots,
       .now = in.now,
       .scope = in.scope});
  KV_TRY(conn::WirePartnerCancellation(record, seams.telemedicine.dashboard_dry_run));
  KV_TRY(conn::OpenCarrier(record, seams.carrier, seams.carrier_dry_run, in.now, in.location));
  // The release is opened from its own settings and does not take the record; only the
  // demonstration flag ties it to the steps above.
  KV_ASSIGN_OR_RETURN(opened.release, OpenRelease({.settings = seams.release,
                                                   .demonstration = demo,
                                                   .now = in.now,
                                                   .station_key = in.station_key,
                                                   .reauth = in.reauth}));
  return opened;
}

// Modes without a line of their own fall through to "off", so a new mode needs one here to be
// reported.
std::string ShopSource(ks::Mode mode) {
  if (mode == ks::Mode::kPartnerAPI) return "partner-api";
  if (mode == ks::Mode::kSimulated) return "demo";
  return "off";
}

// parts.config and parts.store are dereferenced without a test, so the caller must set both.
errs::Result<OpenedIntegrations> OpenForeignSystems(const ctx::Context& c,
                                                    const ForeignSystemsParts& parts) {
  const config::Config& config = *parts.config;
  KV_ASSIGN_OR_RETURN(
      std::shared_ptr<foreignsnapshots::ForeignSnapshotStore> snapshots,
      foreignsnapshots::NewForeignSnapshotStore(
          std::make_shared<const repository::foreigncache::Repository>(*parts.store)));
  // The digest scope is derived in a chain, master key to keyring to scope, and a failure at one
  // link ends the start. The master key is moved into the keyring and not used here again.
  KV_ASSIGN_OR_RETURN(std::shared_ptr<const crypto::MasterKey> master,
                      crypto::NewMasterKey(config.master_key.view()));
  KV_ASSIGN_OR_RETURN(const crypto::Keyring keyring, crypto::NewKeyring(std::move(master)));
  KV_ASSIGN_OR_RETURN(sourceid::Scope scope,
                      ::kalvento::integrations::telemedicine::NewSourceScope(keyring));
  // snapshots and scope are passed as copies because both are still needed below.
  KV_ASSIGN_OR_RETURN(OpenedIntegrations opened,
                      OpenIntegrations(c, {.integrations = config.integrations,
                                           .demo_requested = config.demo,
                                           .traffic = parts.traffic,
                                           .now = clock::Now,
                                           .location = parts.location,
                                           .snapshots = snapshots,
                                           .setup = parts.setup,
                                           .identity = parts.identity,
                                           .settings = parts.settings,
                                           .lease_records = store::lease::NewStoreRecords(
                                               store::blob::HousekeepingOf(*parts.store)),
                                           .scope = scope,
                                           .station_key = parts.station_key,
                                           .reauth = parts.reauth,
                                           .management = parts.management}));
  // The result and the opened systems now share one snapshot store. The office source comes next
  // because it reads the finished record, and the scope can be moved as this is its last use.
  opened.snapshots = std::move(snapshots);
  opened.office_deliveries = conn::OfficeDeliverySourceOf(opened.record, std::move(scope));
  Announce(opened.record,
           {.mode = opened.release.adapters.mode, .approves = opened.release.approves},
           DeviceFactsOf(config, parts.native), parts.log);
  return opened;
}

DeviceFacts DeviceFactsOf(const config::Config& config, bool native) {
  if (native) return DeviceFacts{};
  const config::Integrations devices = demoseed::SeamsOf(config.demo, config.integrations);
  const std::string printing =
      ::kalvento::integrations::printing::NormaliseMode(devices.printing.mode);
  // An empty mode, "local" and "network" count as real printing; whatever else is left after
  // normalising is reported as simulated.
  const bool known_printing = printing.empty() || printing == "local" || printing == "network";
  // The card station is compared without regard to case or outer blanks, so " Simulated " counts.
  // Unlike the printer, an unknown word here does not.
  return DeviceFacts{
      .printer_simulated = !known_printing,
      .card_reader_simulated =
          textfold::Lower(textfold::TrimSpace(devices.release.card_station)) == "simulated",
  };
}

// The INFO line is written on every call; the WARN follows it only when at least one system is
// simulated.
void Announce(const conn::Integrations& record, const ReleaseFacts& release,
              const DeviceFacts& devices, const logx::Logger& log) {
  namespace tm = ::kalvento::integrations::telemedicine;
  namespace rel = ::kalvento::integrations::release;
  const std::string shop_text = record.demo ? std::string(kDemonstrationSimulated)
                                            : std::string(ks::String(record.shop_mode));
  const std::string telemedicine =
      record.demo ? std::string(kDemonstrationSimulated) : record.provider;
  // carrier_kind is optional, and without one the log shows an empty carrier.
  const std::string carrier =
      record.carrier_kind
          ? std::string(::kalvento::integrations::carrier::String(*record.carrier_kind))
          : std::string();
  const std::string approval =
      release.approves ? "configured"
                       : "none: nobody can approve a release (KALVENTO_RELEASE_ACCOUNTS_FILE)";
  // Without a signature agent a release is still made, by a pharmacist's
  // drawn signature or password; "off" alone would read as no release.
  std::string release_text(rel::String(release.mode));
  // Only the pair of mode off and an approver gets the longer text. With mode off and no approver
  // the plain mode name stays, and releaseApproval says why nobody can release.
  if (release.mode == rel::Mode::kOff && release.approves) {
    release_text = "internal (drawn signature or password; no qualified signature)";
  }
  // Each simulated system, and what it stands in for.
  std::vector<std::pair<std::string_view, std::string_view>> simulated;
  // A demonstration lists the shop and the telemedicine platform whatever their own modes say. The
  // carrier, the devices and the release are listed by their own state alone.
  if (record.demo || record.shop_mode == ks::Mode::kSimulated) {
    simulated.emplace_back("shop", "a shop");
  }
  if (record.demo || record.provider == tm::kProviderSimulator) {
    simulated.emplace_back("telemedicine", "a telemedicine platform");
  }
  // An empty optional never equals a value, so a missing carrier is not listed.
  if (record.carrier_kind == ::kalvento::integrations::carrier::Kind::kSimulated) {
    simulated.emplace_back("carrier", "a carrier");
  }
  if (devices.printer_simulated) simulated.emplace_back("printer", "a printer");
  if (devices.card_reader_simulated) simulated.emplace_back("card reader", "a card reader");
  if (release.mode == rel::Mode::kSimulated) {
    simulated.emplace_back("release (simulated eHBA)", "a health-professional card");
  }
  // The technical facts go on their own line; the warning a pharmacist
  // reads in the terminal says in words what is simulated, without codes.
  log.Info("foreign systems", "shop", shop_text, "shopApiVersion", "1.11", "telemedicine",
           telemedicine, "carrier", carrier, "release", release_text, "releaseApproval", approval);
  if (simulated.empty()) return;
  std::string names;
  std::string stand_for;
  // Builds two lists in step, one with commas only and one ending in "or". For shop, carrier and
  // printer they read "shop, carrier, printer" and "a shop, a carrier or a printer".
  for (std::size_t i = 0; i < simulated.size(); ++i) {
    if (i > 0) {
      names += ", ";
      // True only before the last entry: with three entries, i = 1 adds a comma and i = 2 adds
      // "or". A single entry gets no separator.
      stand_for += i + 1 == simulated.size() ? " or " : ", ";
    }
    names += simulated[i].first;
    stand_for += simulated[i].second;
  }
  log.Warn("SIMULATED foreign systems are serving: " + names + ". Nothing they show came from " +
           stand_for);
}

}  // namespace kalvento::app::wiring
