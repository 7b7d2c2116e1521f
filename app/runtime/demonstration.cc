#include "app/runtime/demonstration.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "internal/platform/format/format.h"
#include "internal/services/setup/repository.h"
#include "internal/store/sealing/store_cipher.h"

namespace kalvento::app::runtime {
namespace {

constexpr std::string_view kDemoVar = "KALVENTO_DEMO";

errs::Error Unknowable(const startup::Config& config, const errs::Error& cause) {
  return errs::Errorf("%s=1: cannot tell what the installation in %s is, so it is not opened: %w",
                      kDemoVar, config.DataDir(), cause);
}

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

errs::Result<void> RefuseADemonstrationOnAPharmacy(const ctx::Context& c,
                                                   const setup::Repository* setup,
                                                   const startup::Config& config) {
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

std::string MintIdentifier() { return store::sealing::MintLeaseID(); }

errs::Result<std::string> MintLeaseID() { return MintIdentifier(); }

std::string ReportedHostname(const HostnameSource& source) {
  if (!source) return "";
  auto name = source();
  if (!name) return "";
  const std::string_view trimmed = TrimSpace(*name);
  if (trimmed.size() > 255) return "";
  for (const char ch : trimmed) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 32 || byte == 127) return "";
  }
  return std::string(trimmed);
}

errs::Result<std::string> SystemHostname() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) {
    return errs::Fail(errs::New(format::Sprintf("hostname: %s", std::strerror(errno))));
  }
  return std::string(buf);
}

}  // namespace kalvento::app::runtime
