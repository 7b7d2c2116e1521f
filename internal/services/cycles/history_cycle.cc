#include "internal/services/cycles/history_cycle.h"

#include <algorithm>

#include "internal/domain/analytics/days.h"
#include "internal/services/sweeps/rollup_warm.h"

namespace kalvento::cycles {
namespace {

namespace an = domain::analytics;

// The stored days from the store, the missing ones filled in one call.
an::FillResult LookupThenFill(const ctx::Context& c, an::Filler& rollups, const tenant::ID& tenant,
                              const std::vector<an::DayKey>& days) {
  an::FillResult out;
  std::vector<an::DayKey> missing;
  for (const an::DayKey& day : days) {
    auto stored = rollups.Lookup(c, tenant, day);
    if (!stored) {
      out.err = stored.error();
      return out;
    }
    if (stored->first) {
      out.rollups.push_back(std::move(stored->second));
    } else {
      missing.push_back(day);
    }
  }
  if (missing.empty()) return out;
  an::FillResult filled = rollups.Fill(c, tenant, missing);
  out.rollups.insert(out.rollups.end(), std::make_move_iterator(filled.rollups.begin()),
                     std::make_move_iterator(filled.rollups.end()));
  out.err = filled.err;
  return out;
}

errs::Result<void> ResultOf(const errs::Error& err) {
  if (err) return errs::Fail(err);
  return {};
}

}  // namespace

an::FillResult FillMissingWithLease(const ctx::Context& c, an::Filler& rollups,
                                    const store::lease::Leases* leases, const tenant::ID& tenant,
                                    const std::vector<an::DayKey>& days,
                                    const TimerFactory& timer) {
  if (leases == nullptr) return LookupThenFill(c, rollups, tenant, days);
  while (true) {
    an::FillResult result;
    const store::lease::RunOutcome run =
        leases->RunExclusive(c, tenant, sweeps::kDayRollupLease, [&](const ctx::Context& lc) {
          result = LookupThenFill(lc, rollups, tenant, days);
          return ResultOf(result.err);
        });
    if (run.ran) return result;
    if (run.err) return {.rollups = {}, .err = run.err};
    // Another runner fills this pharmacy now: ask again in a second.
    std::unique_ptr<Timer> wait = timer(kLeaseRetry);
    if (!wait->Wait(c)) {
      wait->Stop();
      return {.rollups = {}, .err = c.Err()};
    }
  }
}

std::unique_ptr<an::FillJobs> BuildAnalyticsFillJobs(
    const ctx::Context& base, std::shared_ptr<an::Filler> rollups,
    std::shared_ptr<const store::lease::Leases> leases, TimerFactory timer) {
  if (rollups == nullptr || !rollups->Supports()) return nullptr;
  if (!timer) timer = RealTimer;
  return std::make_unique<an::FillJobs>(
      base, kFillJobTimeout,
      [rollups, leases, timer](const ctx::Context& c, const tenant::ID& tenant,
                               const std::vector<an::DayKey>& days) {
        return FillMissingWithLease(c, *rollups, leases.get(), tenant, days, timer);
      });
}

errs::Result<void> FillHistory(const ctx::Context& c, an::Filler& filler, const tenant::ID& tenant,
                               clock::Instant now, const date::time_zone* location) {
  std::vector<an::DayKey> days =
      an::ResolveDailyPerformanceRange(an::Range::kMonth, "", "", now, location).days;
  const an::DayKey today = an::DayOf(now, location);
  std::erase(days, today);
  KV_TRY(ResultOf(filler.Fill(c, tenant, days).err));
  return ResultOf(filler.Continue(c, tenant).err);
}

std::unique_ptr<FreshnessCycle> BuildAnalyticsHistoryCycle(HistoryCycleDeps deps) {
  if (deps.filler == nullptr || !deps.filler->Supports() || !deps.order_history ||
      !deps.pharmacies || deps.location == nullptr) {
    return nullptr;
  }
  const clock::NowFunc now = deps.now ? deps.now : clock::NowFunc(clock::Now);
  FreshnessCycleOptions options;
  options.interval = std::chrono::seconds(120);
  options.timeout = std::chrono::seconds(180);
  options.start_to_start = true;
  options.start_immediately = false;
  options.pharmacies = deps.pharmacies;
  options.refresh = [filler = deps.filler, leases = deps.leases, now, location = deps.location](
                        const ctx::Context& c, const tenant::ID& tenant) {
    return sweeps::LeasedWarm(c, leases.get(), tenant, [&](const ctx::Context& lc) {
      return FillHistory(lc, *filler, tenant, now(), location);
    });
  };
  options.now = now;
  options.timer = deps.timer;
  options.log = deps.log;
  options.waiting =
      "analytics: the order history waits for the set-up to name the pharmacy whose history it "
      "completes";
  return FreshnessCycle::New(std::move(options));
}

}  // namespace kalvento::cycles
