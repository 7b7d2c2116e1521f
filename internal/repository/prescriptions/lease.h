#pragma once

// The prescriptions' exclusive lease over the document store's named
// leases, so that every process sharing the store is excluded.

#include <memory>

#include "internal/domain/prescriptions/source.h"
#include "internal/store/lease/leases.h"

namespace kalvento::repository::prescriptions {

class StoreLease final : public domain::prescriptions::Lease {
 public:
  explicit StoreLease(store::lease::Leases leases) : leases_(std::move(leases)) {}

  domain::prescriptions::LeaseRun RunExclusive(
      const ctx::Context& c, const tenant::ID& tenant, std::string_view name,
      const domain::prescriptions::LeaseOperation& op) override;

 private:
  store::lease::Leases leases_;
};

}  // namespace kalvento::repository::prescriptions
