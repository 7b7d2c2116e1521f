#include "internal/services/demoseed/apart.h"

#include <string_view>

#include "internal/services/setup/repository.h"

namespace kalvento::demoseed {
namespace {

constexpr std::string_view kDemoVar = "KALVENTO_DEMO";

errs::Error Unknowable(const app::startup::Config& config, const errs::Error& cause) {
  return errs::Errorf("%s=1: cannot tell what the installation in %s is, so it is not opened: %w",
                      kDemoVar, config.DataDir(), cause);
}

}  // namespace

errs::Result<void> RefuseADemonstrationOnAPharmacy(const ctx::Context& c,
                                                   const setup::Repository* setup,
                                                   const app::startup::Config& config) {
  if (!config.Inner().demo) return {};
  if (setup == nullptr) {
    return errs::Fail(errs::Errorf("%s: this process has no setup record to check", kDemoVar));
  }
  auto required = setup->Required(c);
  if (!required) return errs::Fail(Unknowable(config, required.error()));
  if (*required) return {};
  auto demo = setup->Demo(c);
  if (!demo) return errs::Fail(Unknowable(config, demo.error()));
  if (*demo) return {};
  return errs::Fail(errs::Errorf(
      "%s=1 was asked for, but %s holds a pharmacy that was set up for real. A demonstration "
      "never opens a pharmacy's data: it would run this pharmacy on simulated devices while "
      "nothing on screen said so. Unset %s, or point KALVENTO_DATA_DIR at a directory of its own",
      kDemoVar, config.DataDir(), kDemoVar));
}

errs::Result<bool> DemonstrationMark(const setup::Repository* setup) {
  if (setup == nullptr) return false;
  return setup->Demo(ctx::Background());
}

config::Integrations SeamsOf(bool demo, config::Integrations settings) {
  if (!demo) return settings;
  // Scale, printing, card station and carrier in that order.
  settings = settings.WithDemoDevices();
  if (settings.shop.mode.empty()) settings.shop.mode = "simulated";
  if (settings.telemedicine.provider.empty()) settings.telemedicine.provider = "simulator";
  return settings;
}

}  // namespace kalvento::demoseed
