#pragma once

// The services of the staff and accounts route families, grouped as the
// handler options carry them. Their ports are declared by the components
// that own the subjects.

#include <memory>
#include <optional>

#include "internal/domain/settings/roster.h"
#include "internal/domain/staff/service.h"
#include "internal/kernel/auth/throttle.h"
#include "internal/services/signin/source.h"

namespace kalvento::httpapi {

// The staff family's services.
struct StaffDeps {
  // PINs are managed on the server console only.
  bool management_pin_only = false;
  domain::staff::Service* service = nullptr;
  std::optional<auth::Throttle> throttle;
};

// The accounts screen's services.
struct AccountsDeps {
  std::shared_ptr<signin::AccountSource> directory;  // optional
  domain::settings::AccountDirectoryCache* cache = nullptr;
  domain::staff::Service* staff = nullptr;
};

}  // namespace kalvento::httpapi
