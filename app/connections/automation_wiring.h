#pragma once

// The composition step of the automatic prescription acceptance: the
// acceptance worker over the prescription source, its lease, the audit
// repository and the pharmacy's automation settings.

#include <memory>
#include <vector>

#include "app/connections/integrations.h"
#include "internal/domain/prescriptions/source.h"
#include "internal/integrations/automation/settings.h"
#include "internal/integrations/telemedicine/worker.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/server/serverinstallation/installation_pharmacies.h"

namespace kalvento::store {
class Store;
}  // namespace kalvento::store

namespace kalvento::app::connections {

using integrations::automation::AutomationSettings;
using integrations::automation::PrescriptionPreview;

// The installation's pharmacy as the worker's list of pharmacies.
class InstallationPharmacyList final : public integrations::telemedicine::PharmacyList {
 public:
  explicit InstallationPharmacyList(installation::InstallationPharmacies pharmacies)
      : pharmacies_(std::move(pharmacies)) {}
  errs::Result<std::vector<tenant::ID>> Pharmacies(const ctx::Context& c) override {
    return pharmacies_.Pharmacies(c);
  }

 private:
  const installation::InstallationPharmacies pharmacies_;
};

// What the acceptance worker is built from; the source, its refresher and
// the lease come from the opened prescription source and may be absent.
struct AutomationInputs {
  std::shared_ptr<store::Store> store{};
  clock::NowFunc now{};
  std::shared_ptr<repository::settings::Repository> settings{};
  std::shared_ptr<domain::prescriptions::Source> source{};
  domain::prescriptions::AuthoritativeAcceptanceRefresher* refresher = nullptr;
  std::shared_ptr<domain::prescriptions::Lease> lease{};
  std::shared_ptr<integrations::telemedicine::PharmacyList> pharmacies{};
};

// The acceptance worker, or none without a source or a lease.
errs::Result<std::shared_ptr<integrations::telemedicine::Worker>> BuildPrescriptionAutomation(
    const AutomationInputs& in);
// The same over the record's prescription source, lease and pharmacy.
errs::Result<std::shared_ptr<integrations::telemedicine::Worker>> BuildPrescriptionAutomation(
    std::shared_ptr<store::Store> store, clock::NowFunc now,
    std::shared_ptr<repository::settings::Repository> settings, const Integrations& record);

}  // namespace kalvento::app::connections
