#pragma once

// The installation's source of telemedicine prescriptions: the dashboard
// account the adapter signs in with, the leases that keep writers
// exclusive, the manual inbox, and, when the set-up record owns the
// connection, the per-pharmacy choice between the live dashboard and the
// demonstration simulator, made again on every call.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/customermail/customermail.h"
#include "internal/domain/prescriptions/assignment.h"
#include "internal/domain/prescriptions/source.h"
#include "internal/integrations/partner/partner.h"
#include "internal/integrations/shop/modes.h"
#include "internal/integrations/telemedicine/contract.h"
#include "internal/integrations/telemedicine/pacing/clock.h"
#include "internal/integrations/telemedicine/ports.h"
#include "internal/integrations/telemedicine/simulator.h"
#include "internal/integrations/telemedicine/snapshot_store.h"
#include "internal/integrations/telemedicine/vododedi_source.h"
#include "internal/kernel/config/config.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sourceid/sourceid.h"
#include "internal/store/lease/leases.h"
#include "internal/store/lease/records.h"

namespace kalvento::domain::prescriptions {
class PrescriptionInbox;
}  // namespace kalvento::domain::prescriptions

namespace kalvento::integrations::shoppool {
class ShopPool;
}  // namespace kalvento::integrations::shoppool

namespace kalvento::services::partnerconnections {

class SetupConnection;

// The lifetime of the prescription writers' leases.
inline constexpr std::chrono::minutes kPrescriptionLeaseLifetime{30};
// The prescription history of a pharmacy whose shop keeps no window.
inline constexpr int kDefaultPrescriptionHistoryDays = 30;

// The installation's demonstration switch.
using DemoFunc = std::function<errs::Result<bool>(const ctx::Context&)>;

// The prescription source of the set-up record: the dashboard adapter for
// every pharmacy while the installation is not in demonstration; in
// demonstration the simulator for the pharmacy "demo" and authz.forbidden
// for every other. The assignments are always the adapter's.
class SetupPrescriptionSource final : public integrations::telemedicine::ForwardedPorts<
                                          integrations::telemedicine::PrescriptionPorts>,
                                      public domain::prescriptions::AssignmentSource {
 public:
  // Every part is required.
  SetupPrescriptionSource(std::shared_ptr<integrations::telemedicine::VododediSource> vododedi,
                          DemoFunc demo,
                          std::shared_ptr<integrations::telemedicine::Simulator> simulator);

  integrations::telemedicine::Vododedi& Adapter() const { return vododedi_->Adapter(); }

  // The simulator's in demonstration, the adapter's outside; mode "other"
  // when the demonstration switch cannot be read.
  domain::prescriptions::Capabilities Capabilities() override;
  // The assignments are the adapter's in either mode.
  errs::Result<domain::prescriptions::AssignmentState> ReadAssignment(
      const ctx::Context& c, const tenant::ID& tenant, std::string_view prescription_id,
      std::string_view prescription_number, std::string_view order_number) override;
  errs::Result<void> WriteAssignment(const ctx::Context& c, const tenant::ID& tenant,
                                     const domain::prescriptions::AssignmentState& state) override;
  // The customer mail templates of the backend that serves the pharmacy.
  errs::Result<std::vector<domain::customermail::Template>> MailTemplates(
      const ctx::Context& c, const tenant::ID& tenant, std::string_view kind) override;

 private:
  // The source that serves the pharmacy now.
  errs::Result<integrations::telemedicine::PrescriptionPorts*> Backend(
      const ctx::Context& c, const tenant::ID& pharmacy) override;

  const std::shared_ptr<integrations::telemedicine::VododediSource> vododedi_;
  const DemoFunc demo_;
  const std::shared_ptr<integrations::telemedicine::Simulator> simulator_;
};

// The days of prescription history of a pharmacy: its shop's order-history
// window when it keeps one, else kDefaultPrescriptionHistoryDays.
using HistoryDaysFunc = std::function<errs::Result<int>(const ctx::Context&, const tenant::ID&)>;
HistoryDaysFunc PrescriptionHistoryWindow(std::shared_ptr<integrations::shoppool::ShopPool> pool);

// The document of an order's prescription (context, pharmacy, order number).
using PrescriptionFetch = std::function<errs::Result<std::string>(
    const ctx::Context&, const tenant::ID&, std::string_view)>;
// The prescriptions the print services show: in demonstration the drawn
// demonstration prescriptions, else the filed documents. A missing source
// is the printing refusal internal.not_implemented of the prescription.
PrescriptionFetch PrescriptionSources(DemoFunc demonstration, PrescriptionFetch drawn,
                                      PrescriptionFetch filed);

struct TelemedicineOpening {
  // The installation's pharmacy; may be empty.
  tenant::ID pharmacy{};
  clock::NowFunc now{};
  // The set-up connection; may be absent.
  std::shared_ptr<SetupConnection> setup{};
  // Where the dashboard lists are persisted; may be absent.
  std::shared_ptr<integrations::telemedicine::SnapshotStore> snapshots{};
  // The store's lease records; absent: fresh records in memory.
  std::shared_ptr<store::lease::Records> lease_records{};
  // The composition root's lease-holder minting; absent: random
  // identifiers.
  store::lease::MintFunc mint{};
  // KALVENTO_TELEMEDICINE_*.
  config::TelemedicineConfig settings{};
  // Keys the dashboard adapter's account digests.
  sourceid::Scope scope{};
  // The dashboard's client before the partner traffic; none: the pinned
  // partner client.
  std::optional<partner::Client> client{};
  // The adapter's pacing clock; none: the system clock.
  std::shared_ptr<integrations::telemedicine::pacing::Clock> pacing{};
  // The process's partner traffic; when present the dashboard is reached
  // through it.
  std::shared_ptr<const partner::VododediTraffic> traffic{};
  // The shop opened before: its connections (the prescription history's
  // window) and its mode (the start-up provider's default).
  std::shared_ptr<integrations::shoppool::ShopPool> shop_pool{};
  integrations::shop::Mode shop_mode = integrations::shop::Mode::kNone;
};

// The prescription source with its credentials, provider, leases and inbox.
struct OpenedTelemedicine {
  std::shared_ptr<domain::prescriptions::Source> rx_source{};
  // The source's re-read from the platform, into rx_source's object.
  domain::prescriptions::AuthoritativeAcceptanceRefresher* rx_refresher = nullptr;
  // The source's links of prescriptions to orders, into rx_source's
  // object; absent where the provider links none (the simulator, "off").
  domain::prescriptions::AssignmentSource* rx_assignments = nullptr;
  // The source's customer mail templates, into rx_source's object.
  integrations::telemedicine::MailTemplateSource* rx_mail_templates = nullptr;
  // The dashboard adapter behind the source, when the provider is the
  // dashboard.
  std::shared_ptr<integrations::telemedicine::Vododedi> vododedi{};
  std::string provider{};
  std::shared_ptr<integrations::telemedicine::CredentialSource> rx_credentials{};
  std::shared_ptr<const store::lease::Leases> leases{};
  std::shared_ptr<domain::prescriptions::Lease> rx_lease{};
  std::shared_ptr<domain::prescriptions::PrescriptionInbox> inbox{};
};

// Opens the prescription source. Every failure stops the start-up.
errs::Result<OpenedTelemedicine> OpenTelemedicine(const TelemedicineOpening& in);

}  // namespace kalvento::services::partnerconnections
