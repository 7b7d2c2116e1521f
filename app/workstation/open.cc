#include "app/workstation/open.h"

#include <string>
#include <utility>

#include "app/runtime/demonstration.h"
#include "internal/repository/stations/repository.h"

namespace kalvento::app::workstation {

namespace ds = domain::stations;

errs::Result<std::shared_ptr<ds::Workstation>> OpenWorkstation(
    std::shared_ptr<store::Store> st, repository::readcache::Cache* read_cache,
    const OSIdentitySource& source, const config::Config& config) {
  if (!config.deployment.IsDesktop()) return nullptr;
  errs::Result<std::string> os_identity = source ? source() : OSInstallationID();
  if (!os_identity) {
    return errs::Fail(errs::Errorf("workstation: read OS identity: %w", os_identity.error()));
  }
  KV_ASSIGN_OR_RETURN(ds::StationID id, RuntimeWorkstationID(config.data_dir, *os_identity));
  errs::Result<std::string> host = runtime::SystemHostname();
  return std::make_shared<ds::Workstation>(
      std::make_shared<repository::stations::Repository>(*st, read_cache),
      ds::WorkstationIdentity{.id = std::move(id), .label = host ? *std::move(host) : ""});
}

std::shared_ptr<ds::WorkstationBinding> BindingOf(std::shared_ptr<ds::Workstation> workstation) {
  return ds::BindingOf(std::move(workstation));
}

}  // namespace kalvento::app::workstation
