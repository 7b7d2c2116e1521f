#pragma once

// What the server administration console's pages work on for the one
// pharmacy the server serves, where the composition root supplies it: the
// order locks, the specimen documents, the staff's PINs and positions, and
// the refresh of the partner data. Each is answered for the pharmacy the
// management binds the server to (setup.incomplete while unbound).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/printing/vocabulary.h"
#include "internal/domain/staff/service.h"
#include "internal/domain/stations/locks.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::serverconsole {

class OrderLocks {
 public:
  virtual ~OrderLocks() = default;
  virtual errs::Result<std::vector<domain::stations::Lock>> List(const ctx::Context& c) = 0;
  // Whether a held lock was released.
  virtual errs::Result<bool> Release(const ctx::Context& c, std::string_view order) = 0;
};

class Specimens {
 public:
  virtual ~Specimens() = default;
  // The kind's file name, "application/pdf" and the bytes;
  // document.unsupported_type for a name outside the specimens.
  virtual errs::Result<domain::printing::Document> Specimen(const ctx::Context& c,
                                                            std::string_view name) = 0;
};

class StaffAdministration {
 public:
  virtual ~StaffAdministration() = default;
  virtual errs::Result<std::vector<domain::staff::Entry>> Staff(const ctx::Context& c) = 0;
  // pin: none keeps the stored PIN, empty removes it.
  virtual errs::Result<domain::staff::Administered> UpdatePIN(
      const ctx::Context& c, std::string_view account_id, const std::optional<std::string>& pin,
      const std::vector<std::string>& positions) = 0;
};

class DataRefresh {
 public:
  virtual ~DataRefresh() = default;
  // One refresh at a time: a second caller shares the running one's result;
  // internal.unavailable while unbound or without a partner refresh.
  virtual errs::Result<void> Refresh(const ctx::Context& c) = 0;
  // Whether a refresh started here runs for the pharmacy now.
  virtual bool Refreshing(const tenant::ID& pharmacy) const = 0;
};

}  // namespace kalvento::serverconsole
