/*
 * Checks one balance operation, then hands it to the remote balance or runs it on the local bench.
 * A refused request is an error result, whereas a local balance that is missing or fails gives a
 * successful result with a code in the snapshot. What the remote balance answers is returned as it
 * comes.
 */
#include "internal/services/scalecontrol/query.h"

#include <chrono>
#include <optional>
#include <utility>

#include "internal/domain/weighing/error.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/logx/logger.h"

namespace kalvento::scalecontrol {

namespace wg = domain::weighing;

errs::Result<ScaleSnapshot> QueryBalance(const ctx::Context& c, const BalanceQuery& query,
                                         std::string_view action, std::int64_t wait) {
  const bool command = action == "tare" || action == "zero" || action == "status";
  // A weight with 15000 ms passes and one with 15001 ms does not; a tare with 1 ms is refused as
  // well.
  if (!(command && wait == 0) && !(action == "weight" && wait >= 0 && wait <= kMaxScaleWaitMs)) {
    return errs::Fail(apperr::Invalid("request.invalid_parameter"));
  }
  if (query.remote != nullptr) {
    return query.remote->QueryScale(c, ScaleRequest{std::string(action), wait});
  }
  // Holding the pointer keeps this bench alive until the operation ends, even if another balance
  // is put in use meanwhile.
  const std::shared_ptr<ScaleBench> current = query.bench ? query.bench() : nullptr;
  ScaleSnapshot s;
  s.simulated = query.simulated && query.simulated();
  if (!current) {
    s.code = "scale.agent_not_configured";
    return s;
  }
  errs::Error failure;
  if (action == "tare") {
    if (auto done = current->Tare(c); !done) failure = done.error();
  } else if (action == "zero") {
    if (auto done = current->Zero(c); !done) failure = done.error();
  } else if (action == "status") {
    s.commands = ScaleCommandsOf(*current);
  } else {
    wg::SettleResult settled = current->Settle(c, std::chrono::milliseconds(wait));
    failure = settled.error;
    const wg::State& state = settled.state;
    // A load below the tare is something to show, not a fault. The error is dropped only if the
    // state says the same and claims neither a reading nor readiness.
    if (failure && wg::CodeOf(failure) == "weighing.below_tare" &&
        state.advice == wg::Advice::kBelowTare && !state.has_reading && !state.ready) {
      failure = {};
    }
    if (!failure) {
      s.reading = state;
      s.commands = ScaleCommandsOf(*current);
    }
  }
  // Asked after the operation, so that a tare just taken is already in the answer.
  s.tared_at = current->TaredAt();
  const auto [last, seen] = current->LastReading();
  s.connected = seen && query.now && wg::ScaleConnected(last, query.now());
  if (failure) {
    // A caller who left (the bench was closed) is no failure of the balance.
    if (!c.Err())
      logx::Default().Warn("httpapi: the balance operation failed", "error", failure.Message());
    const std::optional<apperr::Error> fault = apperr::From(failure);
    // An error without a registered code of its own is reported as an unreachable balance.
    s.code = fault ? std::string(fault->code().String()) : std::string("scale.agent_unreachable");
  }
  return s;
}

std::vector<std::string> ScaleCommandsOf(const ScaleBench& bench) {
  std::vector<std::string> out;
  // The list is a temporary that lasts for the whole loop, so its strings can be moved out. The
  // order is kept: "print", "zero", "tare" gives "zero", "tare".
  for (std::string& command : bench.ScaleCommands()) {
    if (command == "tare" || command == "zero") out.push_back(std::move(command));
  }
  return out;
}

}  // namespace kalvento::scalecontrol
