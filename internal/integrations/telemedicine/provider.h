#pragma once

// The provider choice made at start-up: which prescription source the
// installation opens.

#include <memory>
#include <string>
#include <string_view>

#include "internal/domain/prescriptions/assignment.h"
#include "internal/domain/prescriptions/source.h"
#include "internal/integrations/telemedicine/simulator.h"
#include "internal/integrations/telemedicine/vododedi.h"

namespace kalvento::integrations::telemedicine {

// The name of a prescription provider: one of the three below.
using Provider = std::string;

inline constexpr std::string_view kProviderSimulator = "simulator";
inline constexpr std::string_view kProviderVododediInterim = "vododedi-interim";
inline constexpr std::string_view kProviderOff = "off";

// The mode reported by the source of the provider "off".
inline constexpr std::string_view kModeOther = "other";

struct SourceOptions {
  // Compared exactly as given.
  Provider provider{};
  VododediOptions vododedi{};
  SimulatorOptions simulator{};
};

// The provider named by text, surrounding white space ignored, case kept;
// anything else fails with kErrUnknownProvider and the quoted input.
errs::Result<Provider> ParseProvider(std::string_view text);

// A provider's source and, when the provider is the dashboard, the adapter
// behind it and the assignments, into the ports' object (both null
// otherwise: the simulator and "off" link no prescription to an order).
struct ProviderSource {
  std::unique_ptr<PrescriptionPorts> ports{};
  std::shared_ptr<Vododedi> vododedi{};
  domain::prescriptions::AssignmentSource* assignments = nullptr;
};

// The source of options.provider: the simulator, the dashboard adapter as a
// VododediSource (named beside it), or for "off" an empty source of mode
// "other"; each with every port of a prescription source, so whoever wires
// it can name them. A constructor's error comes back unchanged.
errs::Result<ProviderSource> New(const SourceOptions& options);

}  // namespace kalvento::integrations::telemedicine
