#pragma once

// The carrier connection for shipping labels, chosen by name at start-up,
// and the live shop's postage endpoint offered to it: each shipment binds
// its pharmacy in the shop pool and goes out through that pharmacy's
// partner API client.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/shipping/ports.h"
#include "internal/integrations/carrier/client_for.h"
#include "internal/integrations/carrier/partner.h"
#include "internal/integrations/shop/modes.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace date {
class time_zone;
}  // namespace date

namespace kalvento::integrations::shoppool {

class ShopPool;

// The pharmacy's postage endpoint from its bound adapter set: the binding's
// failure, or none when the set sells no postage.
using ShipmentBinding = std::function<errs::Result<std::shared_ptr<carrier::ShipmentEndpoint>>(
    const ctx::Context&, const tenant::ID&)>;

// Postage through the live shop. A failed binding and a shop without
// postage both tell the carrier that no shipment was created.
class ShopShipments final : public carrier::ShipmentEndpoint {
 public:
  explicit ShopShipments(ShipmentBinding bind);
  errs::Result<carrier::ShipmentAnswer> CreateShipment(const ctx::Context& c,
                                                       const tenant::ID& pharmacy,
                                                       std::string_view order,
                                                       std::string_view body) override;

 private:
  ShipmentBinding bind_;
};

struct CarrierOpening {
  // KALVENTO_CARRIER; blank: "simulated".
  std::string kind{};
  // KALVENTO_CARRIER_DRY_RUN.
  bool dry_run = false;
  // The installation's shop mode.
  shop::Mode shop_mode = shop::Mode::kOff;
  // The shop pool's postage binding; empty without a pool.
  ShipmentBinding pool{};
  clock::NowFunc now{};
  const date::time_zone* location = nullptr;
  // Fetches the labels a purchase links to; none: over the guarded
  // outbound transport.
  std::shared_ptr<domain::shipping::LabelFetcher> labels{};
};

struct OpenedCarrier {
  std::shared_ptr<domain::shipping::CarrierClient> client{};
  // As the client was opened.
  std::optional<carrier::Kind> kind{};
};

// The carrier of the opening; every refusal stops the start-up.
errs::Result<OpenedCarrier> OpenCarrierClient(const CarrierOpening& in);

// The postage binding over the shop pool: the bound adapter set's postage
// endpoint.
ShipmentBinding PoolPostage(std::shared_ptr<ShopPool> pool);

}  // namespace kalvento::integrations::shoppool
