#include "internal/integrations/shoppool/postage.h"

#include <utility>

#include "internal/integrations/carrier/client_for.h"
#include "internal/integrations/carrier/fetcher.h"
#include "internal/integrations/shop/partner.h"
#include "internal/integrations/shoppool/pool.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/transport/transport.h"

namespace kalvento::integrations::shoppool {

ShopShipments::ShopShipments(ShipmentBinding bind) : bind_(std::move(bind)) {
  if (!bind_) throw errs::Panic("app: the shop's postage needs the shop pool");
}

errs::Result<carrier::ShipmentAnswer> ShopShipments::CreateShipment(const ctx::Context& c,
                                                                    const tenant::ID& pharmacy,
                                                                    std::string_view order,
                                                                    std::string_view body) {
  auto endpoint = bind_(c, pharmacy);
  if (!endpoint) return errs::Fail(shop::MakeNotSentRefusal(endpoint.error()));
  if (*endpoint == nullptr) {
    return errs::Fail(shop::MakeNotSentRefusal(apperr::New("partner.shipment_unsupported")));
  }
  return (*endpoint)->CreateShipment(c, pharmacy, order, body);
}

errs::Result<OpenedCarrier> OpenCarrierClient(const CarrierOpening& in) {
  std::string kind(textfold::TrimSpace(in.kind));
  if (kind.empty()) kind = carrier::String(carrier::Kind::kSimulated);
  const std::string_view partner_api = carrier::String(carrier::Kind::kPartnerAPI);
  std::shared_ptr<carrier::ShipmentEndpoint> shipments;
  if (kind == partner_api && in.shop_mode == shop::Mode::kPartnerAPI && in.pool) {
    shipments = std::make_shared<ShopShipments>(in.pool);
  }
  std::shared_ptr<domain::shipping::LabelFetcher> labels = in.labels;
  if (labels == nullptr) {
    labels = std::make_shared<carrier::LabelFetcher>(transport::Transport::New());
  }
  auto chosen = carrier::ClientFor(kind, nullptr, std::move(shipments), in.dry_run,
                                   std::move(labels), in.now, in.location, nullptr);
  if (!chosen) {
    if (kind == partner_api && in.pool && in.shop_mode != shop::Mode::kPartnerAPI) {
      return errs::Fail(errs::Errorf(
          "KALVENTO_CARRIER=%s needs the live shop, and KALVENTO_SHOP_MODE says %s, which sells "
          "no postage: %w",
          kind, shop::String(in.shop_mode), chosen.error()));
    }
    return errs::Fail(errs::Errorf("KALVENTO_CARRIER: %w", chosen.error()));
  }
  return OpenedCarrier{.client = std::move(chosen->client), .kind = chosen->kind};
}

ShipmentBinding PoolPostage(std::shared_ptr<ShopPool> pool) {
  return [pool = std::move(pool)](const ctx::Context& c, const tenant::ID& pharmacy)
             -> errs::Result<std::shared_ptr<carrier::ShipmentEndpoint>> {
    KV_ASSIGN_OR_RETURN(ShopBinding binding, pool->BoundAdapters(c, pharmacy));
    if (binding.adapters == nullptr) return std::shared_ptr<carrier::ShipmentEndpoint>();
    return std::shared_ptr<carrier::ShipmentEndpoint>(binding.adapters->Postage());
  };
}

}  // namespace kalvento::integrations::shoppool
