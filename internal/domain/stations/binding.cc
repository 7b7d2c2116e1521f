#include "internal/domain/stations/binding.h"

#include <utility>

#include "internal/domain/stations/registry.h"
#include "internal/domain/stations/vocabulary.h"

namespace kalvento::domain::stations {
namespace {

class LookupBinding final : public WorkstationBinding {
 public:
  explicit LookupBinding(std::shared_ptr<Workstation> workstation)
      : workstation_(std::move(workstation)) {}

  errs::Result<WorkstationStation> Current(const ctx::Context& c,
                                           const tenant::ID& tenant) override {
    KV_ASSIGN_OR_RETURN(const Station station, workstation_->Current(c, tenant));
    return WorkstationStation{.id = station.id.String(),
                              .label = station.label,
                              .room = std::string(String(station.room))};
  }

 private:
  std::shared_ptr<Workstation> workstation_;
};

}  // namespace

std::unique_ptr<WorkstationBinding> BindingOf(std::shared_ptr<Workstation> workstation) {
  if (workstation == nullptr) return nullptr;
  return std::make_unique<LookupBinding>(std::move(workstation));
}

}  // namespace kalvento::domain::stations
