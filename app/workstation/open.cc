#include "app/workstation/open.h"

#include <string>
#include <utility>

#include "app/runtime/demonstration.h"
#include "internal/domain/stations/vocabulary.h"
#include "internal/repository/stations/repository.h"

namespace kalvento::app::workstation {

namespace {

namespace ds = domain::stations;

class Binding final : public ds::WorkstationBinding {
 public:
  explicit Binding(std::shared_ptr<ds::Workstation> workstation)
      : workstation_(std::move(workstation)) {}

  errs::Result<ds::WorkstationStation> Current(const ctx::Context& c,
                                               const tenant::ID& tenant) override {
    KV_ASSIGN_OR_RETURN(const ds::Station station, workstation_->Current(c, tenant));
    return ds::WorkstationStation{.id = station.id.String(),
                                  .label = station.label,
                                  .room = std::string(ds::String(station.room))};
  }

 private:
  std::shared_ptr<ds::Workstation> workstation_;
};

}  // namespace

errs::Result<std::shared_ptr<ds::Workstation>> OpenWorkstation(std::shared_ptr<store::Store> st,
                                                               const OSIdentitySource& source,
                                                               const config::Config& config) {
  if (!config.deployment.IsDesktop()) return nullptr;
  errs::Result<std::string> os_identity = source ? source() : OSInstallationID();
  if (!os_identity) {
    return errs::Fail(errs::Errorf("workstation: read OS identity: %w", os_identity.error()));
  }
  KV_ASSIGN_OR_RETURN(ds::StationID id, RuntimeWorkstationID(config.data_dir, *os_identity));
  errs::Result<std::string> host = runtime::SystemHostname();
  return std::make_shared<ds::Workstation>(
      std::make_shared<repository::stations::Repository>(std::move(st)),
      ds::WorkstationIdentity{.id = std::move(id), .label = host ? *std::move(host) : ""});
}

std::shared_ptr<ds::WorkstationBinding> BindingOf(std::shared_ptr<ds::Workstation> workstation) {
  if (workstation == nullptr) return nullptr;
  return std::make_shared<Binding>(std::move(workstation));
}

}  // namespace kalvento::app::workstation
