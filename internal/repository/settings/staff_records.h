/*
 * Declares one adapter that implements two staff interfaces over a single shared repository, so
 * entry lookups and the PIN timeout draw on the same settings source. It holds nothing but that
 * pointer, and each method needs it to be set.
 */
#pragma once

// The staff records and the check-in lifetime of the pharmacy's settings
// repository behind the staff use case's ports.

#include <memory>

#include "internal/domain/staff/service.h"
#include "internal/repository/settings/repository.h"

namespace kalvento::repository::settings {

class StaffRecords final : public domain::staff::Records, public domain::staff::CheckInLifetimes {
 public:
  // The repository must not be null, since the methods dereference it without a check.
  explicit StaffRecords(std::shared_ptr<Repository> repository)
      : repository_(std::move(repository)) {}

  // Builds a new vector on each call, which the caller owns and may change, unlike the list from
  // SharedEntries.
  errs::Result<std::vector<domain::staff::Entry>> Entries(const ctx::Context& c,
                                                          const tenant::ID& tenant) override;
  // The repository's kept list itself.
  errs::Result<std::shared_ptr<const std::vector<domain::staff::Entry>>> SharedEntries(
      const ctx::Context& c, const tenant::ID& tenant) override;
  errs::Result<domain::staff::Entry> Entry(const ctx::Context& c, const tenant::ID& tenant,
                                           std::string_view account_id) override;
  errs::Result<void> SaveEntry(const ctx::Context& c, const tenant::ID& tenant,
                               const domain::staff::Entry& entry) override;
  errs::Result<void> DeleteEntry(const ctx::Context& c, const tenant::ID& tenant,
                                 std::string_view account_id, std::int64_t version) override;
  errs::Result<std::chrono::nanoseconds> StationPINTimeout(const ctx::Context& c,
                                                           const tenant::ID& tenant) override;

 private:
  // Shared ownership keeps the repository alive for as long as this adapter exists.
  std::shared_ptr<Repository> repository_;
};

}  // namespace kalvento::repository::settings
