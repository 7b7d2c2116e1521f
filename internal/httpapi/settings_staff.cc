#include "internal/httpapi/settings_staff.h"

#include <utility>

namespace kalvento::httpapi {
namespace {

namespace repo = repository::settings;

// Both position types carry the same values, 1, 2 and 4.
domain::staff::Entry EntryOf(repo::Employee e) {
  domain::staff::Entry entry;
  entry.account_id = std::move(e.account_id);
  entry.pin_hash = std::move(e.pin_hash);
  for (repo::Position p : e.positions) {
    entry.positions.push_back(static_cast<domain::staff::Position>(p));
  }
  return entry;
}

}  // namespace

errs::Result<void> SettingsStaff::DeleteEntry(const ctx::Context& c, const tenant::ID& tenant,
                                              std::string_view account_id) {
  return repository_->DeleteEmployee(c, tenant, account_id);
}

errs::Result<std::vector<domain::staff::Entry>> SettingsStaff::Entries(const ctx::Context& c,
                                                                       const tenant::ID& tenant) {
  std::vector<domain::staff::Entry> entries;
  repo::EmployeeQuery query{.limit = 500, .after = {}};
  while (true) {
    KV_ASSIGN_OR_RETURN(repo::EmployeePage page, repository_->Employees(c, tenant, query));
    for (repo::Employee& e : page.employees) entries.push_back(EntryOf(std::move(e)));
    if (page.next_after.empty()) return entries;
    query.after = std::move(page.next_after);
  }
}

errs::Result<domain::staff::Entry> SettingsStaff::Entry(const ctx::Context& c,
                                                        const tenant::ID& tenant,
                                                        std::string_view account_id) {
  KV_ASSIGN_OR_RETURN(repo::Employee e, repository_->Employee(c, tenant, account_id));
  return EntryOf(std::move(e));
}

errs::Result<void> SettingsStaff::SaveEntry(const ctx::Context& c, const tenant::ID& tenant,
                                            std::string_view account_id, std::string_view pin_hash,
                                            const std::vector<domain::staff::Position>& positions) {
  repo::Employee e;
  e.account_id = std::string(account_id);
  e.pin_hash = std::string(pin_hash);
  for (domain::staff::Position p : positions) e.positions.push_back(static_cast<repo::Position>(p));
  return repository_->SaveEmployee(c, tenant, e);
}

errs::Result<std::chrono::nanoseconds> SettingsStaff::StationPINTimeout(const ctx::Context& c,
                                                                        const tenant::ID& tenant) {
  return repository_->StationPINTimeout(c, tenant);
}

}  // namespace kalvento::httpapi
