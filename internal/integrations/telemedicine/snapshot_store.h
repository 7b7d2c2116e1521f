#pragma once

// Where a dashboard session persists its prescription and catalogue lists,
// each under the digest of the dashboard account it came from, so that the
// lists survive a restart and a list never fetched can be told from an
// empty one.

#include <optional>
#include <span>
#include <vector>

#include "internal/domain/prescriptions/model.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sourceid/sourceid.h"

namespace kalvento::integrations::telemedicine {

// A stored list with the time its rows were fetched from the dashboard.
template <class Row>
struct StoredList {
  std::vector<Row> rows{};
  clock::Instant fetched_at{};
  friend bool operator==(const StoredList&, const StoredList&) = default;
};

using StoredPrescriptions = StoredList<domain::prescriptions::Prescription>;
using StoredCatalogue = StoredList<domain::prescriptions::CatalogProduct>;

// Loads answer none, without an error, when nothing is stored for the
// source; a stored list that cannot be read back is an error, never none.
// Deleting what is not stored succeeds.
class SnapshotStore {
 public:
  virtual ~SnapshotStore() = default;
  virtual errs::Result<void> DeleteCatalogue(const ctx::Context& c, const tenant::ID& pharmacy,
                                             const sourceid::Digest& source) = 0;
  virtual errs::Result<void> DeletePrescriptions(const ctx::Context& c, const tenant::ID& pharmacy,
                                                 const sourceid::Digest& source) = 0;
  virtual errs::Result<std::optional<StoredCatalogue>> LoadCatalogue(
      const ctx::Context& c, const tenant::ID& pharmacy, const sourceid::Digest& source) = 0;
  virtual errs::Result<std::optional<StoredPrescriptions>> LoadPrescriptions(
      const ctx::Context& c, const tenant::ID& pharmacy, const sourceid::Digest& source) = 0;
  virtual errs::Result<void> ReplaceCatalogue(
      const ctx::Context& c, const tenant::ID& pharmacy, const sourceid::Digest& source,
      std::span<const domain::prescriptions::CatalogProduct> rows, clock::Instant fetched_at) = 0;
  virtual errs::Result<void> ReplacePrescriptions(
      const ctx::Context& c, const tenant::ID& pharmacy, const sourceid::Digest& source,
      std::span<const domain::prescriptions::Prescription> rows, clock::Instant fetched_at) = 0;
};

}  // namespace kalvento::integrations::telemedicine
