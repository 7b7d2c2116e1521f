/*
 * Lets handler tests decide which local actor a request runs as. A test sets the fields, hands
 * Func() to the handler it builds, and reads the release count after serving.
 */
#pragma once

// What the tests of the workstation's own handlers share: an authority that
// answers a local actor the test shapes and counts its releases.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "internal/httpapi/local/local_actor.h"
#include "internal/kernel/tenant/tenant.h"

namespace kalvento::httpapi::fixtures {

struct LocalAuthority {
  std::string station = "tresen-2";
  kalvento::auth::Session session{.subject = "u-anna",
                                  .scope = authz::Scope::kTenant,
                                  .tenant = tenant::MustParse("apotheke-nord"),
                                  .role = authz::Role::kPharmacist,
                                  .version = 1,
                                  .issued_at = {},
                                  .expires_at = {}};
  errs::Error failure;
  bool demonstration = false;
  std::shared_ptr<std::atomic<int>> releases = std::make_shared<std::atomic<int>>(0);

  // The function captures this and reads the fields at call time, so the struct must outlive each
  // handler built on it, and a later change to a field takes effect without a rebuild.
  local::LocalDeviceAuthority Func() const {
    return [this](const ctx::Context& c) -> errs::Result<local::LocalActor> {
      // A set failure returns before an actor exists, so releases is not counted.
      if (failure) return errs::Fail(failure);
      // The release closure shares ownership of the counter, not of the struct.
      return local::LocalActor{.station = station,
                               .session = session,
                               .device = {},
                               .demonstration = demonstration,
                               .context = c,
                               .release = [releases = releases] { ++*releases; }};
    };
  }
};

}  // namespace kalvento::httpapi::fixtures
