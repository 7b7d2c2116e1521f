/*
 * Builds a tenant's staff report from its weighing records and, where the privacy setting allows
 * it, its shipments per operator. A bounded number of records is read, cut down to the newest
 * revision of each order and turned into plain text and numbers. AggregateStaff then does the
 * summing, and the sample note tells whether the limit may have cut the reading short.
 */
#include "internal/repository/analytics/staff_report_source.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "internal/domain/analytics/error.h"

namespace kalvento::repository::analytics {

namespace an = ::kalvento::domain::analytics;
namespace {

namespace wg = domain::weighing;

// UTC whole seconds with a literal Z, so that text order is time order; the
// zero time is the empty text.
std::string StaffTimestamp(clock::Instant t) {
  if (clock::IsZero(t)) return "";
  return clock::FormatRFC3339(t);
}

}  // namespace

// Each order keeps the place where it was first seen, and a higher revision replaces it there: A1,
// B1, A2 gives A2, B1. On equal revisions the earlier record stays.
std::vector<wg::Record> NewestRevisions(const std::vector<wg::Record>& records) {
  std::vector<wg::Record> out;
  std::unordered_map<std::string, std::size_t> place;
  for (const wg::Record& r : records) {
    // Records without an order cannot be revisions of one another, so each is kept.
    if (r.order.IsZero()) {
      out.push_back(r);
      continue;
    }
    // out.size() is the index the record gets from the push_back below, so the two must stay
    // together.
    auto [it, fresh] = place.try_emplace(r.order.String(), out.size());
    if (fresh) {
      out.push_back(r);
    } else if (r.revision > out[it->second].revision) {
      out[it->second] = r;
    }
  }
  return out;
}

an::ProtocolRecord ProtocolRecordOf(const wg::Record& record) {
  an::ProtocolRecord out{.signed_by = record.release.signed_by,
                         .signed_at = StaffTimestamp(record.release.signed_at),
                         .recorded_at = StaffTimestamp(record.recorded_at),
                         .operator_name = record.op.String()};
  // Other sources leave measured_grams unset. The cast comes before the division to keep the
  // fraction: 3500 mg is 3.5 g, not 3.
  if (record.source == wg::Source::kScale || record.source == wg::Source::kManual) {
    out.measured_grams = an::Num::Of(static_cast<double>(record.measured.Milligrams()) / 1000);
  }
  for (const wg::RecordItem& item : record.items) {
    if (item.batch_number.empty()) continue;
    if (!out.batch_number.empty()) out.batch_number += ' ';
    out.batch_number += item.batch_number;
  }
  return out;
}

StaffReportSource::StaffReportSource(Protocols protocols,
                                     std::shared_ptr<const domain::shipping::OperatorLog> shipments,
                                     Privacy privacy, int limit)
    : protocols_(std::move(protocols)),
      shipments_(std::move(shipments)),
      privacy_(std::move(privacy)),
      limit_(limit) {
  // Tests the member, as the parameter has been moved from. shipments and privacy may be empty.
  if (!protocols_) throw errs::Panic("analytics: the staff report needs the weighing journal");
}

errs::Result<an::StaffReport> StaffReportSource::StaffReport(const ctx::Context& ctx,
                                                             const tenant::ID& tenant) const {
  KV_TRY(an::CheckTenant(tenant));
  // Without a privacy callback shipments stay out; if the callback fails, so does the report.
  bool include = false;
  if (privacy_) {
    KV_ASSIGN_OR_RETURN(include, privacy_(ctx, tenant));
  }
  KV_ASSIGN_OR_RETURN(const std::vector<wg::Record> read, protocols_(ctx, tenant, limit_));
  std::vector<an::ProtocolRecord> records;
  for (const wg::Record& r : NewestRevisions(read)) records.push_back(ProtocolRecordOf(r));

  std::vector<an::ShippingRecord> shipments;
  if (include && shipments_ != nullptr) {
    KV_ASSIGN_OR_RETURN(const auto rows, shipments_->All(ctx, tenant, true));
    for (const domain::shipping::OperatorRow& row : rows) {
      const std::string at = StaffTimestamp(row.last_at);
      // A row of three shipments becomes three records, all carrying the time of the last one.
      for (std::int64_t i = 0; i < row.shipments; ++i) {
        shipments.push_back(an::ShippingRecord{.operator_name = row.name, .at = at});
      }
    }
  }
  an::StaffReport report = an::AggregateStaff(records, shipments, include);
  // Counts what was read, before older revisions are dropped, since the limit applied to that.
  // With a limit of 500, 499 records are complete, but 500 are not, as more may exist.
  const auto count = static_cast<std::int64_t>(read.size());
  report.sample = an::StaffSample{.limit = limit_, .records = count, .complete = count < limit_};
  return report;
}

}  // namespace kalvento::repository::analytics
