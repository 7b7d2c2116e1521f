#pragma once

// How fresh each part of a pharmacy's partner data is (the inputs of the
// freshness view, by part name), the full archive refresh of the shop's
// order history, and the ports of the server's pharmacy master data that
// both the refresh pass and the freshness answer use.

#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/domain/analytics/health.h"
#include "internal/domain/analytics/ports.h"
#include "internal/domain/prescriptions/source.h"
#include "internal/integrations/shop/modes.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/server/servermanagement/pharmacy.h"

namespace kalvento::integrations::telemedicine {
class Vododedi;
}  // namespace kalvento::integrations::telemedicine

namespace kalvento::integrations::shoppool {
class ShopPool;
}  // namespace kalvento::integrations::shoppool

namespace kalvento::services::partnerfreshness {

using NamedInputs = std::vector<domain::analytics::NamedFreshnessInput>;
using PartsFunc = std::function<errs::Result<NamedInputs>(const ctx::Context&, const tenant::ID&)>;
using FetchTimesFunc = std::function<errs::Result<std::vector<clock::Instant>>(const ctx::Context&,
                                                                               const tenant::ID&)>;

// The pharmacy master data the server management holds.
class PharmacyMasterData {
 public:
  virtual ~PharmacyMasterData() = default;
  // Refreshes the held pharmacy's master data from the partner platform;
  // the caller holds the data gate.
  virtual errs::Result<void> RefreshHeld(const ctx::Context& c, const tenant::ID& tenant) = 0;
  // When the master data were last synced and whether the installation is a
  // demonstration.
  virtual errs::Result<servermanagement::PharmacySourceStatus> SourceStatus(
      const ctx::Context& c, const tenant::ID& tenant) = 0;
};

// The server management's pharmacy as master data.
std::shared_ptr<PharmacyMasterData> MasterDataOf(std::shared_ptr<servermanagement::Pharmacy> p);

// What a prescription source may tell of its cached lists' freshness.
class TelemedicineFreshness {
 public:
  virtual ~TelemedicineFreshness() = default;
  virtual errs::Result<std::vector<clock::Instant>> PrescriptionFetchTimes(
      const ctx::Context& c, const tenant::ID& tenant) = 0;
  virtual std::chrono::nanoseconds CacheWindow() const = 0;
  virtual errs::Result<std::vector<clock::Instant>> CatalogueFetchTimes(
      const ctx::Context& c, const tenant::ID& tenant) = 0;
  virtual std::chrono::nanoseconds CatalogueCacheWindow() const = 0;
};

// The dashboard adapter's cached lists as telemedicine freshness.
std::shared_ptr<TelemedicineFreshness> FreshnessOf(
    std::shared_ptr<integrations::telemedicine::Vododedi> adapter);

// The inputs of the parts "prescriptions" and "telemedicine-catalogue"; a
// source that tells nothing gives two empty inputs. The failures of both
// fetch-time reads are joined.
struct TelemedicineInputs {
  domain::analytics::FreshnessInput prescriptions{};
  domain::analytics::FreshnessInput catalogue{};
};
errs::Result<TelemedicineInputs> TelemedicineWindows(const ctx::Context& c,
                                                     TelemedicineFreshness* source,
                                                     const tenant::ID& tenant);

struct FreshnessPartsOptions {
  // The user-interface snapshots' parts; absent: none.
  PartsFunc ui_parts{};
  // Absent: no part "pharmacy".
  std::shared_ptr<PharmacyMasterData> pharmacy{};
  // The office inbox's fetch times; absent: no part "order-inbox".
  FetchTimesFunc office{};
  // The shop connections; absent: no shop parts.
  std::shared_ptr<integrations::shoppool::ShopPool> pool{};
  integrations::shop::Mode mode = integrations::shop::Mode::kNone;
  // Absent: no telemedicine parts.
  std::shared_ptr<domain::prescriptions::Source> rx_source{};
  // What the source tells of its freshness; absent: two empty inputs.
  std::shared_ptr<TelemedicineFreshness> rx_freshness{};
};

class FreshnessParts final : public domain::analytics::FreshnessSource {
 public:
  explicit FreshnessParts(FreshnessPartsOptions options) : options_(std::move(options)) {}

  // With the shop switched off the one part "orders", marked so; else the
  // shop's parts, then "order-inbox", "prescriptions",
  // "telemedicine-catalogue", "pharmacy" and the user-interface parts, each
  // where its source exists. A dashboard the pharmacy has not configured
  // leaves its two parts out; every other failure is returned.
  errs::Result<NamedInputs> Parts(const ctx::Context& c, const tenant::ID& tenant) override;

 private:
  const FreshnessPartsOptions options_;
};

// The shop's full archive refresh over the pool.
class ArchiveFullRefresh final : public domain::analytics::FullRefresher {
 public:
  explicit ArchiveFullRefresh(std::shared_ptr<integrations::shoppool::ShopPool> pool)
      : pool_(std::move(pool)) {}

  // request.invalid_parameter naming "window" when the pharmacy's shop
  // connection keeps no archive.
  errs::Result<void> RefreshFull(const ctx::Context& c, const tenant::ID& tenant) override;

 private:
  const std::shared_ptr<integrations::shoppool::ShopPool> pool_;
};

}  // namespace kalvento::services::partnerfreshness
