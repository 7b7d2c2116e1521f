/*
 * Answers staff calls by passing them to the settings repository with the arguments as given and
 * returning its results and errors unchanged. Entries alone does more: it walks the repository's
 * pages and joins them into one vector. Nothing is kept between calls.
 */
#include "internal/repository/settings/staff_records.h"

#include <utility>

namespace kalvento::repository::settings {

errs::Result<void> StaffRecords::DeleteEntry(const ctx::Context& c, const tenant::ID& tenant,
                                             std::string_view account_id, std::int64_t version) {
  return repository_->DeleteEmployee(c, tenant, account_id, version);
}

errs::Result<std::vector<domain::staff::Entry>> StaffRecords::Entries(const ctx::Context& c,
                                                                      const tenant::ID& tenant) {
  std::vector<domain::staff::Entry> entries;
  // Reading starts without a cursor; each later round differs only in after.
  EmployeeQuery query{.limit = 500, .after = {}};
  while (true) {
    // A failing page ends the call with its error, and the entries gathered so far are dropped.
    KV_ASSIGN_OR_RETURN(EmployeePage page, repository_->Employees(c, tenant, query));
    for (domain::staff::Entry& e : page.employees) entries.push_back(std::move(e));
    // Only an empty next_after ends the loop, not a short page: 1,200 employees in full pages take
    // three reads of 500, 500 and 200.
    if (page.next_after.empty()) return entries;
    query.after = std::move(page.next_after);
  }
}

errs::Result<std::shared_ptr<const std::vector<domain::staff::Entry>>> StaffRecords::SharedEntries(
    const ctx::Context& c, const tenant::ID& tenant) {
  // Shares ownership of a const list, so callers copy nothing and cannot change it through this
  // pointer.
  return repository_->AllEmployees(c, tenant);
}

errs::Result<domain::staff::Entry> StaffRecords::Entry(const ctx::Context& c,
                                                       const tenant::ID& tenant,
                                                       std::string_view account_id) {
  return repository_->Employee(c, tenant, account_id);
}

errs::Result<void> StaffRecords::SaveEntry(const ctx::Context& c, const tenant::ID& tenant,
                                           const domain::staff::Entry& entry) {
  return repository_->SaveEmployee(c, tenant, entry);
}

errs::Result<std::chrono::nanoseconds> StaffRecords::StationPINTimeout(const ctx::Context& c,
                                                                       const tenant::ID& tenant) {
  return repository_->StationPINTimeout(c, tenant);
}

}  // namespace kalvento::repository::settings
