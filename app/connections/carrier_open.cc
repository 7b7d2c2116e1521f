#include "app/connections/carrier_open.h"

#include <string>
#include <utility>

#include "internal/integrations/carrier/fetcher.h"
#include "internal/integrations/partner/partner.h"
#include "internal/integrations/shoppool/postage.h"
#include "internal/platform/transport/transport.h"

namespace kalvento::app::connections {

namespace shoppool = integrations::shoppool;

std::shared_ptr<domain::shipping::LabelFetcher> LabelFetcherOf(const Integrations& record) {
  const transport::Transport* way_out =
      record.traffic != nullptr ? record.traffic->way_out.get() : nullptr;
  return std::make_shared<::kalvento::integrations::carrier::LabelFetcher>(
      way_out != nullptr ? *way_out : transport::Transport::New());
}

errs::Result<void> OpenCarrier(Integrations& record, std::string_view kind, bool dry_run,
                               clock::NowFunc now, const date::time_zone* location) {
  KV_ASSIGN_OR_RETURN(shoppool::OpenedCarrier opened,
                      shoppool::OpenCarrierClient(shoppool::CarrierOpening{
                          .kind = std::string(kind),
                          .dry_run = dry_run,
                          .shop_mode = record.shop_mode,
                          .pool = record.shop_pool ? shoppool::PoolPostage(record.shop_pool)
                                                   : shoppool::ShipmentBinding{},
                          .now = std::move(now),
                          .location = location,
                          .labels = LabelFetcherOf(record),
                      }));
  record.carrier = std::move(opened.client);
  record.carrier_kind = opened.kind;
  return {};
}

}  // namespace kalvento::app::connections
