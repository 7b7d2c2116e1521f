#pragma once

// The staff records and the check-in lifetime of the pharmacy's settings
// repository behind the staff family's interfaces.

#include <memory>

#include "internal/httpapi/deps.h"
#include "internal/repository/settings/repository.h"

namespace kalvento::httpapi {

class SettingsStaff final : public StaffRecords, public StationTimeouts {
 public:
  explicit SettingsStaff(std::shared_ptr<repository::settings::Repository> repository)
      : repository_(std::move(repository)) {}

  errs::Result<void> DeleteEntry(const ctx::Context& c, const tenant::ID& tenant,
                                 std::string_view account_id) override;
  // Every record, ordered by account id.
  errs::Result<std::vector<domain::staff::Entry>> Entries(const ctx::Context& c,
                                                          const tenant::ID& tenant) override;
  errs::Result<domain::staff::Entry> Entry(const ctx::Context& c, const tenant::ID& tenant,
                                           std::string_view account_id) override;
  errs::Result<void> SaveEntry(const ctx::Context& c, const tenant::ID& tenant,
                               std::string_view account_id, std::string_view pin_hash,
                               const std::vector<domain::staff::Position>& positions) override;
  errs::Result<std::chrono::nanoseconds> StationPINTimeout(const ctx::Context& c,
                                                           const tenant::ID& tenant) override;

 private:
  std::shared_ptr<repository::settings::Repository> repository_;
};

}  // namespace kalvento::httpapi
