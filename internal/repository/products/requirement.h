#pragma once

// Whether batch runs need a released product type, as the pharmacy's
// settings document says (cannabis.produkttypPflicht; required unless it is
// switched off).

#include <memory>

#include "internal/domain/products/service.h"
#include "internal/repository/settings/repository.h"

namespace kalvento::repository::products {

class SettingsRequirement final : public domain::products::DocumentRequirement {
 public:
  // A missing settings repository is a programming error.
  explicit SettingsRequirement(std::shared_ptr<settings::Repository> settings);

  errs::Result<bool> RequireReleasedProductTypes(const ctx::Context& c,
                                                 const tenant::ID& tenant) override;

 private:
  std::shared_ptr<settings::Repository> settings_;
};

}  // namespace kalvento::repository::products
