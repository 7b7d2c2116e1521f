#pragma once

// What the analytics screens read besides the day rollups: the purchase
// prices of the report, the staff-analytics password, the staff report, the
// data refresh and the inputs of the freshness view. Implemented by the repositories and the shop
// edge.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/analytics/health.h"
#include "internal/domain/analytics/report.h"
#include "internal/domain/analytics/staff.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::analytics {

class PurchaseCatalogSource {
 public:
  virtual ~PurchaseCatalogSource() = default;
  virtual errs::Result<Catalog> PurchaseCatalog(const ctx::Context& ctx,
                                                const tenant::ID& tenant) = 0;
};

// The stored hash of the staff-analytics password; empty when none is set.
class StaffPasswords {
 public:
  virtual ~StaffPasswords() = default;
  virtual errs::Result<std::string> AnalyticsAdminHash(const ctx::Context& ctx,
                                                       const tenant::ID& tenant) = 0;
  virtual errs::Result<void> SetAnalyticsAdminHash(const ctx::Context& ctx,
                                                   const tenant::ID& tenant,
                                                   std::string_view hash) = 0;
};

class StaffReportReader {
 public:
  virtual ~StaffReportReader() = default;
  virtual errs::Result<StaffReport> StaffReportOf(const ctx::Context& ctx,
                                                  const tenant::ID& tenant) = 0;
};

// Refreshes the pharmacy's outside data; concurrent calls share one run.
class Refresher {
 public:
  virtual ~Refresher() = default;
  virtual errs::Result<void> Refresh(const ctx::Context& ctx, const tenant::ID& tenant) = 0;
  // Whether a refresh of the pharmacy runs now; false where not tracked.
  virtual bool RefreshRunning(const tenant::ID&) { return false; }
};

class FullRefresher {
 public:
  virtual ~FullRefresher() = default;
  virtual errs::Result<void> RefreshFull(const ctx::Context& ctx, const tenant::ID& tenant) = 0;
};

// The completion of the order history: none while nothing is known.
struct HistoryProgress {
  std::int64_t total = 0;
  std::int64_t completed = 0;
  std::int64_t retry = 0;
};

class HistoryProgressSource {
 public:
  virtual ~HistoryProgressSource() = default;
  virtual errs::Result<std::optional<HistoryProgress>> Progress(const ctx::Context& ctx,
                                                                const tenant::ID& tenant) = 0;
};

// The named freshness inputs of the pharmacy's data sources.
class FreshnessSource {
 public:
  virtual ~FreshnessSource() = default;
  virtual errs::Result<std::vector<NamedFreshnessInput>> Parts(const ctx::Context& ctx,
                                                               const tenant::ID& tenant) = 0;
};

// How many reservations are held of how many (total unknown: none).
struct ReservationProgress {
  std::int64_t held = 0;
  std::optional<std::int64_t> total{};
};

class ReservationProgressSource {
 public:
  virtual ~ReservationProgressSource() = default;
  // None while nothing was fetched yet.
  virtual errs::Result<std::optional<ReservationProgress>> ReservationProgressOf(
      const ctx::Context& ctx, const tenant::ID& tenant) = 0;
};

// The summary of the last order load over the statuses.
struct OrderCoverage {
  std::int64_t window_days = 0;
  // Zero when no loaded status had an oldest order.
  clock::Instant oldest_created_at{};
  std::vector<std::string> truncated{};
  std::vector<std::string> missing{};
  std::int64_t orders = 0;
};

class CoverageSource {
 public:
  virtual ~CoverageSource() = default;
  virtual std::optional<OrderCoverage> LastOrderCoverage(const tenant::ID& tenant) = 0;
};

}  // namespace kalvento::domain::analytics
