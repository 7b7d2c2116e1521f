#include "internal/integrations/carrier/client_for.h"

#include <utility>

#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::carrier {

std::string_view String(Kind k) {
  switch (k) {
    case Kind::kSimulated:
      return "simulated";
    case Kind::kDHL:
      return "dhl";
    case Kind::kPartnerAPI:
      return "partner-api";
    default:
      return "";
  }
}

errs::Result<std::shared_ptr<domain::shipping::CarrierClient>> ClientFor(
    std::string_view name, std::shared_ptr<Endpoint> dhl_endpoint,
    std::shared_ptr<ShipmentEndpoint> shipments, bool dry_run,
    std::shared_ptr<domain::shipping::LabelFetcher> documents, clock::NowFunc now,
    const date::time_zone* location, FaultFunc fault) {
  const std::string chosen = textfold::Lower(textfold::TrimSpace(name));
  if (chosen.empty()) return nullptr;
  if (chosen == String(Kind::kSimulated)) {
    KV_ASSIGN_OR_RETURN(auto simulator, NewSimulator(std::move(now), nullptr, std::move(fault)));
    return simulator;
  }
  if (chosen == String(Kind::kPartnerAPI)) {
    if (!shipments) {
      return errs::Fail(
          errs::New("carrier: the partner shipment client needs the shop's shipment endpoint"));
    }
    if (!now) return errs::Fail(errs::New("carrier: the partner shipment client needs a clock"));
    return std::make_shared<PartnerShipments>(std::move(shipments), std::move(documents),
                                              std::move(now), dry_run);
  }
  if (chosen == String(Kind::kDHL)) {
    KV_ASSIGN_OR_RETURN(
        auto dhl, NewDHL(std::move(dhl_endpoint), std::move(documents), std::move(now), location));
    return dhl;
  }
  return errs::Fail(
      errs::Errorf("carrier: unknown carrier connection %q; use %q, %q or %q, or leave it unset",
                   name, String(Kind::kSimulated), String(Kind::kDHL), String(Kind::kPartnerAPI)));
}

}  // namespace kalvento::integrations::carrier
