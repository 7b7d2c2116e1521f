// The protocol list (every revision, or one row per order) and an order's
// history.

#include <algorithm>
#include <map>

#include "internal/domain/weighing/service.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::weighing {

Summary Summarise(const Record& record) {
  return Summary{
      .revision = record.revision,
      .order = record.order.String(),
      .customer = record.customer.FullName(),
      .measured = record.measured,
      .target = record.comparison.target,
      .status = record.comparison.status,
      .batch_number = record.BatchNumber(),
      .boveda = record.boveda,
      .recorded_at = record.recorded_at,
      .release = record.release,
  };
}

bool Summary::Matches(std::string_view query) const {
  const std::string q = textfold::Lower(textfold::TrimSpace(query));
  if (q.empty()) return true;
  for (const std::string* field : {&order, &customer, &batch_number}) {
    if (textfold::Lower(*field).find(q) != std::string::npos) return true;
  }
  return false;
}

void SortSummaries(std::vector<Summary>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Summary& a, const Summary& b) {
    if (a.recorded_at != b.recorded_at) return a.recorded_at > b.recorded_at;
    return a.order < b.order;
  });
}

errs::Result<std::vector<weighing::Record>> Service::History(const ctx::Context& c,
                                                             const tenant::ID& tenant,
                                                             const OrderNumber& order) const {
  KV_TRY(RequireTenant(tenant));
  return deps_.protocols->History(c, tenant, order);
}

errs::Result<std::vector<Summary>> Service::Protocols(const ctx::Context& c,
                                                      const tenant::ID& tenant, int limit,
                                                      std::string_view query) const {
  KV_TRY(RequireTenant(tenant));
  limit = std::max(limit, 0);
  const bool searching = !textfold::TrimSpace(query).empty();
  auto records = deps_.protocols->List(c, tenant, searching ? 0 : limit);
  if (!records) {
    return errs::Fail(errs::Errorf("weighing: listing the protocol: %w", records.error()));
  }
  std::map<std::string, int> highest;
  for (const weighing::Record& r : *records) {
    int& h = highest[r.order.String()];
    h = std::max(h, r.revision);
  }
  std::vector<Summary> rows;
  for (const weighing::Record& r : *records) {
    Summary row = Summarise(r);
    if (!row.Matches(query)) continue;
    row.is_latest = r.revision == highest[row.order];
    rows.push_back(std::move(row));
  }
  SortSummaries(rows);
  if (limit > 0 && rows.size() > static_cast<std::size_t>(limit)) rows.resize(limit);
  return rows;
}

errs::Result<std::vector<Summary>> Service::ProtocolOrders(const ctx::Context& c,
                                                           const tenant::ID& tenant,
                                                           std::string_view query) const {
  KV_ASSIGN_OR_RETURN(std::vector<Summary> all, Protocols(c, tenant, 0, ""));
  struct Group {
    int count = 0;
    bool matched = false;
    Summary newest;
  };
  std::map<std::string, Group> groups;
  for (Summary& row : all) {
    Group& g = groups[row.order];
    ++g.count;
    g.matched = g.matched || row.Matches(query);
    if (g.count == 1 || row.revision > g.newest.revision) g.newest = row;
  }
  std::vector<Summary> rows;
  for (auto& [order, g] : groups) {
    if (!g.matched) continue;
    g.newest.revision_count = g.count;
    rows.push_back(std::move(g.newest));
  }
  SortSummaries(rows);
  return rows;
}

}  // namespace kalvento::domain::weighing
