#include "internal/integrations/telemedicine/provider.h"

#include <utility>

#include "internal/integrations/telemedicine/errors.h"
#include "internal/integrations/telemedicine/vododedi_source.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::telemedicine {

errs::Result<Provider> ParseProvider(std::string_view text) {
  const std::string_view trimmed = textfold::TrimSpace(text);
  for (std::string_view known : {kProviderSimulator, kProviderVododediInterim, kProviderOff}) {
    if (trimmed == known) return Provider(known);
  }
  return errs::Fail(errs::Errorf("%w: %q", kErrUnknownProvider, text));
}

errs::Result<ProviderSource> New(const SourceOptions& options) {
  if (options.provider == kProviderSimulator) {
    KV_ASSIGN_OR_RETURN(std::unique_ptr<Simulator> sim, NewSimulator(options.simulator));
    return ProviderSource{.ports = std::move(sim)};
  }
  if (options.provider == kProviderVododediInterim) {
    KV_ASSIGN_OR_RETURN(std::shared_ptr<Vododedi> adapter, NewVododedi(options.vododedi));
    auto source = std::make_unique<VododediSource>(adapter);
    domain::prescriptions::AssignmentSource* assignments = source.get();
    return ProviderSource{
        .ports = std::move(source), .vododedi = std::move(adapter), .assignments = assignments};
  }
  if (options.provider == kProviderOff) {
    SimulatorOptions off;
    off.capabilities = {.mode = std::string(kModeOther), .test_mode = false};
    off.prescriptions.emplace();
    off.catalogue.emplace();
    KV_ASSIGN_OR_RETURN(std::unique_ptr<Simulator> sim, NewSimulator(std::move(off)));
    return ProviderSource{.ports = std::move(sim)};
  }
  return errs::Fail(errs::Errorf("%w: %q", kErrUnknownProvider, options.provider));
}

}  // namespace kalvento::integrations::telemedicine
