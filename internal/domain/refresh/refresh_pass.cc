#include "internal/domain/refresh/refresh_pass.h"

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/domain/refresh/filling.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::refresh {

namespace {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;
namespace analytics = domain::analytics;

// What the telemedicine stages leave for the stages behind them.
constexpr nanoseconds kReserveWithFilling = 70s;
constexpr nanoseconds kReserveWithoutFilling = 10s;
constexpr nanoseconds kCatalogueHalvingLimit = 70s;
constexpr nanoseconds kCatalogueReserve = 60s;

nanoseconds OrDefault(nanoseconds value, nanoseconds fallback) {
  return value > nanoseconds::zero() ? value : fallback;
}

std::optional<analytics::FailureCode> FailureOfCode(apperr::Code code) {
  using analytics::FailureCode;
  if (code == "partner.forbidden" || code == "partner.key_rejected") {
    return FailureCode::kBadCredentials;
  }
  if (code == "partner.locked_out") return FailureCode::kLockedOut;
  if (code == "partner.upstream" || code == "partner.unreachable" ||
      code == "partner.rate_limited" || code == "partner.unexpected_response") {
    return FailureCode::kOther;
  }
  return std::nullopt;
}

}  // namespace

nanoseconds PrescriptionShare(std::optional<nanoseconds> remaining, nanoseconds floor,
                              bool filling) {
  floor = OrDefault(floor, kDefaultPrescriptionsBudget);
  if (!remaining) return floor;
  const nanoseconds share = *remaining - (filling ? kReserveWithFilling : kReserveWithoutFilling);
  return share < floor ? floor : share;
}

nanoseconds CatalogueShare(std::optional<nanoseconds> remaining, bool filling) {
  if (!filling || !remaining) return nanoseconds::zero();
  if (*remaining <= nanoseconds::zero()) return 1ns;
  if (*remaining <= kCatalogueHalvingLimit) return *remaining / 2;
  return *remaining - kCatalogueReserve;
}

std::optional<analytics::FailureCode> UpstreamFailureOf(const errs::Error& err) {
  if (!err) return std::nullopt;
  if (const auto* fault = dynamic_cast<const apperr::Fault*>(err.node())) {
    if (auto code = FailureOfCode(fault->code())) return code;
  }
  for (const errs::Error& cause : err.node()->Causes()) {
    if (auto code = UpstreamFailureOf(cause)) return code;
  }
  return std::nullopt;
}

FreshnessRefresh::FreshnessRefresh(FreshnessRefreshOptions options)
    : options_(std::move(options)) {}

clock::Instant FreshnessRefresh::Now() const {
  return options_.now ? options_.now() : clock::Now();
}

std::optional<nanoseconds> FreshnessRefresh::Remaining(
    std::optional<clock::Instant> deadline) const {
  if (!deadline) return std::nullopt;
  return *deadline - Now();
}

errs::Result<void> FreshnessRefresh::Refresh(const ctx::Context& c, const tenant::ID& tenant) {
  return flight_.Do(c, tenant, [&](const ctx::Context& run) { return Pass(run, tenant); });
}

bool FreshnessRefresh::RefreshRunning(const tenant::ID& tenant) { return flight_.InFlight(tenant); }

errs::Result<void> FreshnessRefresh::RefreshOffice(const ctx::Context& c,
                                                   const tenant::ID& tenant) {
  return flight_.Do(c, tenant, [&](const ctx::Context& run) { return Office(run, tenant); });
}

errs::Result<void> FreshnessRefresh::Office(const ctx::Context& c, const tenant::ID& tenant) {
  std::vector<errs::Error> failures;
  if (options_.office) {
    if (auto done = RunNamedStage(c, tenant, "office", nanoseconds::zero(), options_.office);
        !done) {
      failures.push_back(done.error());
    }
  }
  RecordHealth(tenant, failures);
  if (failures.empty()) return {};
  return errs::Fail(failures.front());
}

errs::Result<void> FreshnessRefresh::Pass(const ctx::Context& c, const tenant::ID& tenant) {
  // The pass's deadline is carried over to the pass clock once, so the
  // shares below read the time left on the clock the stages are timed by.
  std::optional<clock::Instant> deadline;
  if (auto at = c.Deadline()) {
    deadline =
        Now() + std::chrono::duration_cast<nanoseconds>(*at - std::chrono::steady_clock::now());
  }
  const bool filling = static_cast<bool>(options_.filling);
  std::vector<errs::Error> failures;
  const auto run = [&](std::string_view name, nanoseconds budget, const StageFunc& stage) {
    if (auto done = RunNamedStage(c, tenant, name, budget, stage); !done) {
      failures.push_back(done.error());
    }
  };

  if (options_.mail_templates) run("mail-templates", kMailTemplatesBudget, options_.mail_templates);
  if (options_.pharmacy) run("pharmacy", kPharmacyBudget, options_.pharmacy);
  if (options_.office) {
    run("office", OrDefault(options_.stages.office, kDefaultOfficeBudget), options_.office);
  }
  if (options_.shop) {
    run("shop", OrDefault(options_.stages.shop, kDefaultShopBudget), options_.shop);
  }
  if (options_.rx_source) {
    domain::prescriptions::AuthoritativeAcceptanceRefresher* refresher = options_.rx_refresher;
    const StageFunc prescriptions = [refresher](const ctx::Context& sc,
                                                const tenant::ID& t) -> errs::Result<void> {
      if (!refresher) return {};
      return refresher->RefreshPrescriptions(sc, t);
    };
    const StageFunc catalogue = [refresher](const ctx::Context& sc,
                                            const tenant::ID& t) -> errs::Result<void> {
      if (!refresher) return {};
      return refresher->RefreshCatalogue(sc, t);
    };
    run("prescriptions",
        PrescriptionShare(Remaining(deadline), options_.stages.prescriptions, filling),
        prescriptions);
    run("telemedicine-catalogue", CatalogueShare(Remaining(deadline), filling), catalogue);
  }
  if (filling) run("filling-lots", kFillingBudget, options_.filling);

  RecordHealth(tenant, failures);
  if (failures.empty()) return {};
  return errs::Fail(errs::Join(std::move(failures)));
}

errs::Result<void> FreshnessRefresh::RunNamedStage(const ctx::Context& c, const tenant::ID& tenant,
                                                   std::string_view name, nanoseconds budget,
                                                   const StageFunc& stage) {
  const clock::Instant start = Now();
  ctx::Context stage_ctx = c;
  ctx::CancelFunc cancel;
  if (budget > nanoseconds::zero()) std::tie(stage_ctx, cancel) = ctx::WithTimeout(c, budget);
  errs::Result<void> done = stage(stage_ctx, tenant);
  errs::Error err = done ? errs::Error() : done.error();
  if (err && !apperr::From(err) &&
      (errs::Is(err, ctx::kDeadlineExceeded) || errs::Is(err, ctx::kCanceled) ||
       stage_ctx.Done())) {
    err = apperr::New("data.refresh_incomplete").Wrap(err);
  }
  // Only now: the budget's own end tells an incomplete stage apart.
  if (cancel) cancel();

  if (options_.log) {
    std::vector<logx::Attr> attrs =
        logx::ToAttrs("stage", name, "tenant", tenant.String(), "duration", Now() - start);
    if (name == "shop" && options_.coverage) {
      if (auto facts = options_.coverage(tenant)) {
        auto more = logx::ToAttrs("replaced", facts->replaced, "salvaged", facts->salvaged,
                                  "reuseUnproven", facts->reuse_unproven);
        attrs.insert(attrs.end(), more.begin(), more.end());
      }
    }
    const logx::Logger log = options_.log->WithAttrs(std::move(attrs));
    if (!err) {
      log.Log(c, logx::Level::kInfo, "freshness stage", "ok", true);
    } else {
      const auto fault = apperr::From(err);
      const std::string code = fault ? std::string(fault->code().String()) : "unnamed";
      // A stage still reading the shop's reservation set has made progress.
      const logx::Level level = StillFilling(err) ? logx::Level::kInfo : logx::Level::kWarn;
      log.Log(c, level, "freshness stage", "ok", false, "code", code);
    }
  }
  if (err) return errs::Fail(std::move(err));
  return {};
}

void FreshnessRefresh::RecordHealth(const tenant::ID& tenant,
                                    const std::vector<errs::Error>& failures) {
  if (!options_.health) return;
  if (failures.empty()) {
    errs::Discard(options_.health->RecordSuccess(tenant, Now()));
    return;
  }
  for (const errs::Error& failure : failures) {
    if (auto code = UpstreamFailureOf(failure)) {
      errs::Discard(options_.health->RecordFailure(tenant, Now(), *code));
      return;
    }
  }
}

ManualOfficeRefresh::ManualOfficeRefresh(std::unique_ptr<FreshnessRefresh> office,
                                         std::unique_ptr<FreshnessRefresh> scheduled)
    : office_(std::move(office)), scheduled_(std::move(scheduled)) {}

errs::Result<void> ManualOfficeRefresh::Refresh(const ctx::Context& c, const tenant::ID& tenant) {
  return office_->RefreshOffice(c, tenant);
}

errs::Result<void> ManualOfficeRefresh::RefreshScheduled(const ctx::Context& c,
                                                         const tenant::ID& tenant) {
  return scheduled_->Refresh(c, tenant);
}

bool ManualOfficeRefresh::RefreshRunning(const tenant::ID& tenant) {
  return office_->RefreshRunning(tenant) || scheduled_->RefreshRunning(tenant);
}

errs::Result<void> RunScheduled(domain::analytics::Refresher& service,
                                ScheduledRefresher* scheduled, const ctx::Context& c,
                                const tenant::ID& tenant) {
  if (scheduled != nullptr) return scheduled->RefreshScheduled(c, tenant);
  return service.Refresh(c, tenant);
}

}  // namespace kalvento::domain::refresh
