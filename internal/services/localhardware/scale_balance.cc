/*
 * Builds the hardware's balance and serial commissioning openers; both closures keep their
 * options, so one opener can be called repeatedly.
 */
#include "internal/services/localhardware/scale_balance.h"

#include <utility>

namespace kalvento::services::localhardware {

// Resolves the given devices against the environment already in use, so a differing assignment
// that gives the same configuration counts as running.
bool RunningScaleBalance::Runs(const setup::Devices& devices) {
  return kalvento::balance::SameScaleConfig(
      running_->Config(), kalvento::balance::ScaleConfigOf(running_->Env(), devices));
}

BalanceOpener RunningScaleOpener(kalvento::balance::RunningScaleOptions options) {
  return
      [options = std::move(options)](const ctx::Context& c, const setup::Devices& stored,
                                     bool demo) -> errs::Result<std::shared_ptr<RunningBalance>> {
        config::ScaleConfig env;
        if (demo) env.mode = "simulated";
        // The captured options are const here, so they are passed on unchanged at each opening.
        return std::make_shared<RunningScaleBalance>(
            kalvento::balance::OpenRunningScale(c, std::move(env), stored, options));
      };
}

CommissionOpener ScaleCommissionOpener(kalvento::balance::ScaleCommissionOptions options) {
  return [options = std::move(options)](std::function<std::string()> in_use) {
    return kalvento::balance::OpenScaleCommissionSeam(std::move(in_use), options);
  };
}

}  // namespace kalvento::services::localhardware
