#pragma once

// The staged data-refresh pass of one pharmacy: mail templates, master data,
// office inbox, shop, prescriptions, dashboard catalogue and filling lots,
// each a named stage with its own time budget. Every stage runs even when an
// earlier one failed; each is logged, the first upstream failure (or a pass
// without failure) decides the connection health, and the failures come back
// joined in stage order. Passes of one pharmacy are coalesced.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "internal/domain/analytics/health.h"
#include "internal/domain/analytics/ports.h"
#include "internal/domain/prescriptions/source.h"
#include "internal/domain/refresh/shop_refresh_facts.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/singleflight/singleflight.h"

namespace kalvento::domain::refresh {

// One stage's work for a pharmacy.
using StageFunc = std::function<errs::Result<void>(const ctx::Context&, const tenant::ID&)>;

// The budgets of the stages the wiring may tune; zero or less: the default.
struct RefreshStages {
  std::chrono::nanoseconds office{0};         // 360 s
  std::chrono::nanoseconds shop{0};           // 80 s
  std::chrono::nanoseconds prescriptions{0};  // 15 s, the floor of the share
};

inline constexpr std::chrono::seconds kMailTemplatesBudget{15};
inline constexpr std::chrono::seconds kPharmacyBudget{60};
inline constexpr std::chrono::seconds kDefaultOfficeBudget{360};
inline constexpr std::chrono::seconds kDefaultShopBudget{80};
inline constexpr std::chrono::seconds kDefaultPrescriptionsBudget{15};
inline constexpr std::chrono::seconds kFillingBudget{120};

// The facts of the pharmacy's last shop order refresh; none before one ran.
using ShopFactsFunc = std::function<std::optional<ShopRefreshFacts>(const tenant::ID&)>;

// The time a stage may take, given the time left until the pass's deadline
// (none: the pass has no deadline).
//
// The prescriptions keep at least the floor and leave 70 s for the catalogue
// and filling stages behind them (10 s when there is no filling stage).
std::chrono::nanoseconds PrescriptionShare(std::optional<std::chrono::nanoseconds> remaining,
                                           std::chrono::nanoseconds floor, bool filling);
// The catalogue has no budget of its own (zero) without a filling stage or
// without a deadline; otherwise half of what is left up to 70 s, and all but
// 60 s above that, so the filling stage keeps time. With nothing left it
// gets 1 ns, which in effect is no time.
std::chrono::nanoseconds CatalogueShare(std::optional<std::chrono::nanoseconds> remaining,
                                        bool filling);

// The connection failure a pass failure stands for: the first fault of the
// partner area that names the connection's state, looking at the error and
// then into what it wraps, member by member; none for a local failure.
std::optional<domain::analytics::FailureCode> UpstreamFailureOf(const errs::Error& err);

struct FreshnessRefreshOptions {
  // Absent stages are skipped.
  StageFunc mail_templates{};
  StageFunc pharmacy{};
  StageFunc office{};
  StageFunc shop{};
  // Absent: both telemedicine stages are skipped.
  std::shared_ptr<domain::prescriptions::Source> rx_source{};
  // The source's re-read of prescriptions and catalogue, into the object
  // rx_source holds; absent for a source that cannot re-read, whose two
  // stages then pass without work.
  domain::prescriptions::AuthoritativeAcceptanceRefresher* rx_refresher = nullptr;
  StageFunc filling{};
  RefreshStages stages{};
  // Absent: no stage log.
  std::optional<logx::Logger> log{};
  // Absent: nothing recorded.
  std::shared_ptr<domain::analytics::ConnectionHealth> health{};
  // Absent: the system clock.
  clock::NowFunc now{};
  // Absent: the shop stage logs no facts.
  ShopFactsFunc coverage{};
};

class FreshnessRefresh final : public domain::analytics::Refresher {
 public:
  explicit FreshnessRefresh(FreshnessRefreshOptions options);

  // One full pass for the pharmacy, or the result of the one in flight; a
  // joining caller whose own context ends first gets that context's error.
  errs::Result<void> Refresh(const ctx::Context& c, const tenant::ID& tenant) override;
  bool RefreshRunning(const tenant::ID& tenant) override;

  // The office stage alone, coalesced per pharmacy like the pass, under
  // the caller's context only, with the health recorded from its outcome.
  errs::Result<void> RefreshOffice(const ctx::Context& c, const tenant::ID& tenant);

 private:
  // Lets a test see how many callers share a pass.
  friend struct RefreshPassProbe;

  errs::Result<void> Pass(const ctx::Context& c, const tenant::ID& tenant);
  errs::Result<void> Office(const ctx::Context& c, const tenant::ID& tenant);
  errs::Result<void> RunNamedStage(const ctx::Context& c, const tenant::ID& tenant,
                                   std::string_view name, std::chrono::nanoseconds budget,
                                   const StageFunc& stage);
  void RecordHealth(const tenant::ID& tenant, const std::vector<errs::Error>& failures);
  clock::Instant Now() const;
  // The time left until the pass context's deadline on the pass clock.
  std::optional<std::chrono::nanoseconds> Remaining(std::optional<clock::Instant> deadline) const;

  const FreshnessRefreshOptions options_;
  singleflight::Group<tenant::ID, void> flight_;
};

// The cycle's preferred entry of a refresh service that distinguishes the
// scheduled pass from the button's refresh, named beside the service by
// whoever builds it.
class ScheduledRefresher {
 public:
  virtual ~ScheduledRefresher() = default;
  virtual errs::Result<void> RefreshScheduled(const ctx::Context& c, const tenant::ID& tenant) = 0;
};

// The refresh service when the office inbox is served from its persistent
// cache: the button refreshes the office alone (coalesced on its own, so it
// may run beside a scheduled pass), the cycle runs the full pass.
class ManualOfficeRefresh final : public domain::analytics::Refresher, public ScheduledRefresher {
 public:
  // Both are required and owned: office holds only the office stage.
  ManualOfficeRefresh(std::unique_ptr<FreshnessRefresh> office,
                      std::unique_ptr<FreshnessRefresh> scheduled);

  errs::Result<void> Refresh(const ctx::Context& c, const tenant::ID& tenant) override;
  errs::Result<void> RefreshScheduled(const ctx::Context& c, const tenant::ID& tenant) override;
  bool RefreshRunning(const tenant::ID& tenant) override;

 private:
  const std::unique_ptr<FreshnessRefresh> office_;
  const std::unique_ptr<FreshnessRefresh> scheduled_;
};

// The pass the cycle runs: scheduled's RefreshScheduled where the service
// has that entry (scheduled then points into service's object), else
// service's Refresh.
errs::Result<void> RunScheduled(domain::analytics::Refresher& service,
                                ScheduledRefresher* scheduled, const ctx::Context& c,
                                const tenant::ID& tenant);

}  // namespace kalvento::domain::refresh
