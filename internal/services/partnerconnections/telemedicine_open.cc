/*
 * Builds the installation's prescription source and wires the leases, the lease guard and the
 * manual inbox around it. OpenTelemedicine takes one of two routes. When the set-up connection
 * owns prescriptions, the source is a SetupPrescriptionSource, which reads the demonstration
 * switch again whenever it picks a backend; otherwise the start-up settings fix one provider for
 * the life of the source. Both routes share the adapter and simulator options and meet in the same
 * closing steps, where several raw pointers are taken into the one object that rx_source keeps
 * alive.
 */
#include "internal/services/partnerconnections/telemedicine_open.h"

#include <utility>

#include "internal/domain/doctype/doctype.h"
#include "internal/domain/prescriptions/manual.h"
#include "internal/domain/prescriptions/staff.h"
#include "internal/domain/printing/error.h"
#include "internal/integrations/shoppool/pool.h"
#include "internal/integrations/telemedicine/provider.h"
#include "internal/integrations/telemedicine/startup_credentials.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/config/secret_file.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/random.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/repository/prescriptions/lease.h"
#include "internal/services/mailtemplates/templates.h"
#include "internal/services/partnerchecks/partner_checks.h"
#include "internal/services/partnerconnections/setup_connection.h"
#include "internal/store/lease/memory_records.h"

namespace kalvento::services::partnerconnections {

namespace rx = domain::prescriptions;
namespace shop = integrations::shop;
namespace shoppool = integrations::shoppool;
namespace telemedicine = integrations::telemedicine;

using services::mailtemplates::MailBackendFunc;
using services::mailtemplates::SetupMailTemplates;
namespace {

// Both routes give these to their simulator, so it reports kModeDemo whichever of them opened it.
rx::Capabilities DemoCapabilities() {
  return rx::Capabilities{.mode = std::string(rx::kModeDemo), .test_mode = false};
}

// The dashboard's client: the given one or the pinned partner client,
// through the partner traffic when there is any.
telemedicine::HTTPClient DashboardClient(const TelemedicineOpening& in) {
  const partner::Client client = partnerchecks::RoutedPartnerClient(
      partnerchecks::PartnerRoute{.traffic = in.traffic, .client = in.client});
  return telemedicine::HTTPClient{.transport = client.transport, .timeout = client.timeout};
}

// Shared by both routes, which differ only in the credentials: the set-up connection itself, or a
// source fixed to the start-up account.
telemedicine::VododediOptions AdapterOptions(
    const TelemedicineOpening& in, std::shared_ptr<telemedicine::CredentialSource> creds) {
  telemedicine::VododediOptions o;
  o.credentials = std::move(creds);
  o.http_client = DashboardClient(in);
  o.now = in.now;
  o.clock = in.pacing;
  o.scope = in.scope;
  o.snapshots = in.snapshots;
  // A function rather than a number: the shop's window is looked up whenever the adapter calls it,
  // not once at the opening.
  o.prescription_history = PrescriptionHistoryWindow(in.shop_pool);
  return o;
}

telemedicine::SimulatorOptions DemoSimulatorOptions(const TelemedicineOpening& in) {
  return telemedicine::SimulatorOptions{.now = in.now, .capabilities = DemoCapabilities()};
}

// A native connection owns prescriptions whatever the settings say. One with a repository owns
// them only while SetupOwnsTelemedicine accepts the start-up settings; naming the provider
// "simulator" there, for example, sends the opening down the start-up route. A connection with
// neither counts as none.
bool SetupOwnsPrescriptions(const TelemedicineOpening& in) {
  if (in.setup == nullptr || !(in.setup->Native() || in.setup->HasRepository())) return false;
  return in.setup->Native() || SetupOwnsTelemedicine(in.settings);
}

// The fallback turns 16 random bytes into 32 hex digits. If the random source fails, the mint call
// fails too, so no holder gets a made-up or repeated identifier.
store::lease::MintFunc LeaseMint(const TelemedicineOpening& in) {
  if (in.mint) return in.mint;
  return []() -> errs::Result<std::string> {
    KV_ASSIGN_OR_RETURN(std::string bytes, ossl::RandomBytes(16));
    return encoding::EncodeHex(bytes);
  };
}

}  // namespace

SetupPrescriptionSource::SetupPrescriptionSource(
    std::shared_ptr<telemedicine::VododediSource> vododedi, DemoFunc demo,
    std::shared_ptr<telemedicine::Simulator> simulator)
    : vododedi_(std::move(vododedi)), demo_(std::move(demo)), simulator_(std::move(simulator)) {
  // The members are tested, not the parameters, which have already been moved from.
  if (vododedi_ == nullptr || !demo_ || simulator_ == nullptr) {
    throw errs::Panic(
        "app: the set-up prescription source needs its adapter, switch and simulator");
  }
}

// The switch is read on each call, so a change takes effect without a new opening. Outside a
// demonstration the pharmacy is not examined, and "demo" goes to the dashboard like the rest. The
// returned pointer is borrowed; this object's shared pointers own the target.
errs::Result<telemedicine::PrescriptionPorts*> SetupPrescriptionSource::Backend(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(bool demo, demo_(c));
  if (!demo) return vododedi_.get();
  if (!pharmacy.IsDemo()) return errs::Fail(apperr::New("authz.forbidden"));
  return simulator_.get();
}

// Passes Backend on as a function that narrows the chosen ports to their template part. A failed
// switch or a refused pharmacy surfaces as that function's error.
errs::Result<std::vector<domain::customermail::Template>> SetupPrescriptionSource::MailTemplates(
    const ctx::Context& c, const tenant::ID& tenant, std::string_view kind) {
  const MailBackendFunc backend =
      [this](const ctx::Context& bc,
             const tenant::ID& pharmacy) -> errs::Result<telemedicine::MailTemplateSource*> {
    KV_ASSIGN_OR_RETURN(telemedicine::PrescriptionPorts * chosen, Backend(bc, pharmacy));
    return static_cast<telemedicine::MailTemplateSource*>(chosen);
  };
  return SetupMailTemplates(c, backend, tenant, kind);
}

// The signature has neither a context nor an error, so the switch is read with the background
// context and a failure becomes a mode of its own instead of passing for live or demonstration.
rx::Capabilities SetupPrescriptionSource::Capabilities() {
  auto demo = demo_(ctx::Background());
  if (!demo) return rx::Capabilities{.mode = std::string(telemedicine::kModeOther)};
  return *demo ? simulator_->Capabilities() : vododedi_->Capabilities();
}

// Bypasses Backend: the switch is not read, so neither a demonstration nor an unreadable switch
// changes where assignments go.
errs::Result<rx::AssignmentState> SetupPrescriptionSource::ReadAssignment(
    const ctx::Context& c, const tenant::ID& tenant, std::string_view prescription_id,
    std::string_view prescription_number, std::string_view order_number) {
  return vododedi_->ReadAssignment(c, tenant, prescription_id, prescription_number, order_number);
}

errs::Result<void> SetupPrescriptionSource::WriteAssignment(const ctx::Context& c,
                                                            const tenant::ID& tenant,
                                                            const rx::AssignmentState& state) {
  return vododedi_->WriteAssignment(c, tenant, state);
}

PrescriptionFetch PrescriptionSources(DemoFunc demonstration, PrescriptionFetch drawn,
                                      PrescriptionFetch filed) {
  return [demonstration = std::move(demonstration), drawn = std::move(drawn),
          filed = std::move(filed)](const ctx::Context& c, const tenant::ID& pharmacy,
                                    std::string_view order) -> errs::Result<std::string> {
    KV_ASSIGN_OR_RETURN(bool demo, demonstration(c));
    const PrescriptionFetch& chosen = demo ? drawn : filed;
    // Only the chosen fetch must exist; the other may be empty until the switch selects it.
    // Calling an empty std::function would throw, so it is refused first.
    if (!chosen) {
      return errs::Fail(
          domain::printing::Refuse("internal.not_implemented", domain::doctype::kPrescription));
    }
    return chosen(c, pharmacy, order);
  };
}

// A window of 90 days gives 90; a window of 0, or no pool, gives 30. A pool that fails to answer
// is an error and does not fall back to the default.
HistoryDaysFunc PrescriptionHistoryWindow(std::shared_ptr<shoppool::ShopPool> pool) {
  return [pool = std::move(pool)](const ctx::Context& c,
                                  const tenant::ID& pharmacy) -> errs::Result<int> {
    if (pool == nullptr) return kDefaultPrescriptionHistoryDays;
    KV_ASSIGN_OR_RETURN(shop::OrderHistoryWindow window, pool->OrderHistory(c, pharmacy));
    if (window.days() > 0) return static_cast<int>(window.days());
    return kDefaultPrescriptionHistoryDays;
  };
}

// The local source keeps the full ports type until the end, because the refresher, the templates
// and the inbox are all taken from it.
errs::Result<OpenedTelemedicine> OpenTelemedicine(const TelemedicineOpening& in) {
  OpenedTelemedicine opened;
  std::shared_ptr<telemedicine::PrescriptionPorts> source;
  if (SetupOwnsPrescriptions(in)) {
    opened.rx_credentials = in.setup;
    // Adapter and simulator are both built whatever the switch says now, since later calls may
    // need either one.
    KV_ASSIGN_OR_RETURN(std::shared_ptr<telemedicine::Vododedi> adapter,
                        telemedicine::NewVododedi(AdapterOptions(in, in.setup)));
    KV_ASSIGN_OR_RETURN(std::shared_ptr<telemedicine::Simulator> simulator,
                        telemedicine::NewSimulator(DemoSimulatorOptions(in)));
    // Copied before the adapter is moved into its source below, so both hold the same adapter.
    opened.vododedi = adapter;
    auto chosen = std::make_shared<SetupPrescriptionSource>(
        std::make_shared<telemedicine::VododediSource>(std::move(adapter)),
        [setup = in.setup](const ctx::Context& c) { return setup->Demo(c); }, std::move(simulator));
    // Taken while the concrete type is still known; the move on the next step leaves chosen empty.
    opened.rx_assignments = chosen.get();
    source = std::move(chosen);
    // Stays the dashboard's name in a demonstration too; the mode in Capabilities tells the two
    // apart.
    opened.provider = std::string(telemedicine::kProviderVododediInterim);
  } else {
    std::string name(textfold::TrimSpace(in.settings.provider));
    // A name of blanks counts as unset: " " becomes "off" beside a partner API shop and
    // "simulator" beside any other.
    if (name.empty()) {
      name = in.shop_mode == shop::Mode::kPartnerAPI ? telemedicine::kProviderOff
                                                     : telemedicine::kProviderSimulator;
    }
    auto provider = telemedicine::ParseProvider(name);
    if (!provider) {
      return errs::Fail(errs::Errorf("KALVENTO_TELEMEDICINE_PROVIDER: %w", provider.error()));
    }
    // Read before the provider is acted on, so an unreadable file stops the opening even for the
    // simulator or "off".
    KV_ASSIGN_OR_RETURN(
        ossl::SecretBytes password,
        config::ReadSecretFile(in.settings.password_file, "KALVENTO_TELEMEDICINE_PASSWORD_FILE"));
    auto creds = std::make_shared<telemedicine::TelemedicineCredentialSource>(
        in.pharmacy,
        telemedicine::Credentials{.host = in.settings.host,
                                  .email = in.settings.email,
                                  .password = telemedicine::Password(password.view())});
    opened.rx_credentials = creds;
    KV_ASSIGN_OR_RETURN(telemedicine::ProviderSource chosen,
                        telemedicine::New(telemedicine::SourceOptions{
                            .provider = *provider,
                            .vododedi = AdapterOptions(in, creds),
                            .simulator = DemoSimulatorOptions(in),
                        }));
    source = std::move(chosen.ports);
    // Points into the ports object. Moving the shared pointer above did not move that object, so
    // the address still holds.
    opened.rx_assignments = chosen.assignments;
    opened.vododedi = std::move(chosen.vododedi);
    opened.provider = *provider;
  }

  std::shared_ptr<store::lease::Records> records = in.lease_records;
  // Memory records exclude writers within this process only and are gone when it ends.
  if (records == nullptr) records = store::lease::NewMemoryRecords();
  auto leases = std::make_shared<const store::lease::Leases>(
      std::move(records), kPrescriptionLeaseLifetime, clock::Now, LeaseMint(in));
  opened.leases = leases;
  opened.rx_lease = std::make_shared<repository::prescriptions::StoreLease>(*leases);
  opened.rx_source = source;
  // These borrowed pointers are valid only while rx_source, or another holder of the same object,
  // lives.
  opened.rx_refresher = source.get();
  opened.rx_mail_templates = source.get();
  opened.inbox = std::make_shared<rx::ManualInbox>(rx::ManualService{.source = source,
                                                                     .inbox = source.get(),
                                                                     .refresher = source.get(),
                                                                     .lease = opened.rx_lease});
  return opened;
}

}  // namespace kalvento::services::partnerconnections
