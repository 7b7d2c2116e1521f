// What the request budget's deadline costs a request that waits on nothing,
// its handler left out: a passive deadline watched on the deadline timer
// (as the budget step answers for its deadline) against a deadline armed
// with a function waiting on it (as a handler that waits on its context, or
// the step before it, pays). Both under a request's context of their own, as
// the server hands a request over, and both ended again as the step ends
// them. Interleaved pairs through bench/common/compare.h.
//
//   build/bench/httpapi/budget_bench
//   (KALVENTO_BENCH_REPETITIONS, KALVENTO_BENCH_SECONDS, KALVENTO_BENCH_CLIENT_CPUS)

#include <chrono>
#include <string>

#include "bench/common/compare.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/ctx/watch.h"

namespace kalvento::bench::httpapibudget {
namespace {

constexpr std::chrono::seconds kBudget{120};

int Run() {
  auto [connection, end_connection] = ctx::WithCancel(ctx::Background());
  int expired = 0;
  const auto watched = [&] {
    auto [request, end_request] = ctx::WithCancelHeld(connection);
    auto [budget, cancel] = ctx::WithPassiveTimeoutHeld(request, kBudget);
    const ctx::Context& seen = budget;
    ctx::Watch expiry(*budget.Deadline(), [&expired, &seen] {
      if (errs::Is(seen.Err(), ctx::kDeadlineExceeded)) ++expired;
    });
    expiry.Stop();
    cancel();
    end_request();
    return std::string();
  };
  const auto armed = [&] {
    auto [request, end_request] = ctx::WithCancelHeld(connection);
    auto [budget, cancel] = ctx::WithTimeoutHeld(request, kBudget);
    const ctx::Context& seen = budget;
    const ctx::Stopper stop = ctx::AfterFuncHeld(budget, [&expired, &seen] {
      if (errs::Is(seen.Err(), ctx::kDeadlineExceeded)) ++expired;
    });
    stop();
    cancel();
    end_request();
    return std::string();
  };
  Options options;
  options.program = "budget_bench";
  options.name = "Budget/deadline";
  options.peer_in_process = true;
  const Figures f =
      Compare(options, Side{.name = "watched", .op = watched}, Side{.name = "armed", .op = armed});
  end_connection();
  return f.ok && expired == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kalvento::bench::httpapibudget

int main() { return kalvento::bench::httpapibudget::Run(); }
