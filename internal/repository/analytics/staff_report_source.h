#pragma once

// The staff report over the pharmacy's records: the weighing protocol
// journal, the shipping operator log and the privacy switch for operator
// analytics, read through the landed repositories and handed to the
// analytics as plain records.

#include <functional>
#include <memory>
#include <vector>

#include "internal/domain/analytics/ports.h"
#include "internal/domain/analytics/staff.h"
#include "internal/domain/shipping/operator_log.h"
#include "internal/domain/weighing/record.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::repository::analytics {
inline constexpr int kStaffRecordLimit = 2000;

// The newest revision per order, each at the place its order first
// appeared; records without an order number are all kept in place.
std::vector<domain::weighing::Record> NewestRevisions(
    const std::vector<domain::weighing::Record>& records);
// The protocol record as the report reads it: grams only for scale and
// manual weighings, batch numbers joined by blanks, times as UTC seconds.
domain::analytics::ProtocolRecord ProtocolRecordOf(const domain::weighing::Record& record);

class StaffReportSource final : public domain::analytics::StaffReportReader {
 public:
  using Protocols = std::function<errs::Result<std::vector<domain::weighing::Record>>(
      const ctx::Context&, const tenant::ID&, int limit)>;
  using Privacy = std::function<errs::Result<bool>(const ctx::Context&, const tenant::ID&)>;

  // shipments and privacy may be absent: no shipping rows, and operators
  // never included.
  StaffReportSource(Protocols protocols,
                    std::shared_ptr<const domain::shipping::OperatorLog> shipments, Privacy privacy,
                    int limit = kStaffRecordLimit);

  // The first failure of the switch, the journal or the shipping log is
  // returned as it is.
  errs::Result<domain::analytics::StaffReport> StaffReport(const ctx::Context& ctx,
                                                           const tenant::ID& tenant) const;
  errs::Result<domain::analytics::StaffReport> StaffReportOf(const ctx::Context& ctx,
                                                             const tenant::ID& tenant) override {
    return StaffReport(ctx, tenant);
  }

 private:
  Protocols protocols_;
  std::shared_ptr<const domain::shipping::OperatorLog> shipments_;
  Privacy privacy_;
  int limit_;
};

}  // namespace kalvento::repository::analytics
