#pragma once

// The choice of the installation's carrier connection by name.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "internal/domain/shipping/ports.h"
#include "internal/integrations/carrier/dhl.h"
#include "internal/integrations/carrier/partner.h"
#include "internal/integrations/carrier/simulator.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::carrier {

enum class Kind : std::uint8_t { kSimulated = 1, kDHL = 2, kPartnerAPI = 3 };
// "simulated", "dhl", "partner-api"; empty for any other value.
std::string_view String(Kind k);

// A carrier connection and the kind it was opened as.
struct ChosenCarrier {
  std::unique_ptr<domain::shipping::CarrierClient> client{};
  // None exactly when there is no client.
  std::optional<Kind> kind{};
};

// The connection of the trimmed, lower-cased name with its kind: none
// without error for an empty name, the simulator, the partner shipments or
// DHL; an unknown name is an error naming it and the three valid names.
errs::Result<ChosenCarrier> ClientFor(std::string_view name, std::shared_ptr<Endpoint> dhl_endpoint,
                                      std::shared_ptr<ShipmentEndpoint> shipments, bool dry_run,
                                      std::shared_ptr<domain::shipping::LabelFetcher> documents,
                                      clock::NowFunc now, const date::time_zone* location,
                                      FaultFunc fault);

}  // namespace kalvento::integrations::carrier
