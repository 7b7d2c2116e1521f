#include "app/connections/automation_wiring.h"

#include <utility>

#include "internal/domain/prescriptions/audit.h"
#include "internal/repository/prescriptions/repository.h"

namespace kalvento::app::connections {

namespace rx = domain::prescriptions;
namespace telemedicine = integrations::telemedicine;

errs::Result<std::shared_ptr<telemedicine::Worker>> BuildPrescriptionAutomation(
    const AutomationInputs& in) {
  if (in.source == nullptr || in.lease == nullptr) {
    return std::shared_ptr<telemedicine::Worker>();
  }
  KV_ASSIGN_OR_RETURN(std::shared_ptr<repository::prescriptions::Repository> audit,
                      repository::prescriptions::New(*in.store, in.now, rx::AuditPolicy{}));
  return telemedicine::NewWorker(telemedicine::WorkerOptions{
      .source = in.source,
      .refresher = in.refresher,
      .lease = in.lease,
      .audit = std::move(audit),
      .settings = std::make_shared<AutomationSettings>(in.settings),
      .pharmacies = in.pharmacies,
      .now = in.now,
  });
}

errs::Result<std::shared_ptr<telemedicine::Worker>> BuildPrescriptionAutomation(
    std::shared_ptr<store::Store> store, clock::NowFunc now,
    std::shared_ptr<repository::settings::Repository> settings, const Integrations& record) {
  return BuildPrescriptionAutomation(AutomationInputs{
      .store = std::move(store),
      .now = std::move(now),
      .settings = std::move(settings),
      .source = record.rx_source,
      .refresher = record.rx_refresher,
      .lease = record.rx_lease,
      .pharmacies = std::make_shared<InstallationPharmacyList>(record.pharmacies),
  });
}

}  // namespace kalvento::app::connections
