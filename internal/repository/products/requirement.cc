#include "internal/repository/products/requirement.h"

#include <utility>

namespace kalvento::repository::products {

SettingsRequirement::SettingsRequirement(std::shared_ptr<settings::Repository> settings)
    : settings_(std::move(settings)) {
  if (settings_ == nullptr) {
    throw errs::Panic(
        "repository/products: without the settings no pharmacy could switch the requirement off");
  }
}

errs::Result<bool> SettingsRequirement::RequireReleasedProductTypes(const ctx::Context& c,
                                                                    const tenant::ID& tenant) {
  return settings_->RequireReleasedProductTypes(c, tenant);
}

}  // namespace kalvento::repository::products
