/*
 * Turns a configured name into an opened carrier connection. ClientFor normalises the name, looks
 * it up in the table and hands the kind to Open, which builds the matching client from the
 * dependencies that kind uses. A missing dependency therefore matters only when its own connection
 * is chosen. Errors from opening are passed on, so a kind is returned only together with a client.
 */
#include "internal/integrations/carrier/client_for.h"

#include <optional>
#include <utility>

#include "internal/platform/enumtable/enumtable.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::carrier {

namespace {

// The table serves both directions, Name for String and Parse for ClientFor. Its names must stay
// lower case, because the input is lower-cased before the lookup.
constexpr auto kKinds = enumtable::Of<Kind>({
    {Kind::kSimulated, "simulated"},
    {Kind::kDHL, "dhl"},
    {Kind::kPartnerAPI, "partner-api"},
});

errs::Result<std::unique_ptr<domain::shipping::CarrierClient>> Open(
    Kind kind, std::shared_ptr<Endpoint> dhl_endpoint, std::shared_ptr<ShipmentEndpoint> shipments,
    bool dry_run, std::shared_ptr<domain::shipping::LabelFetcher> documents, clock::NowFunc now,
    const date::time_zone* location, FaultFunc fault) {
  switch (kind) {
    case Kind::kSimulated: {
      KV_ASSIGN_OR_RETURN(auto simulator, NewSimulator(std::move(now), nullptr, std::move(fault)));
      return simulator;
    }
    // PartnerShipments is constructed directly, so its endpoint and clock are checked here,
    // whereas NewDHL checks its own arguments. The label fetcher is passed on unchecked.
    case Kind::kPartnerAPI:
      if (!shipments) {
        return errs::Fail(
            errs::New("carrier: the partner shipment client needs the shop's shipment endpoint"));
      }
      if (!now) return errs::Fail(errs::New("carrier: the partner shipment client needs a clock"));
      return std::make_unique<PartnerShipments>(std::move(shipments), std::move(documents),
                                                std::move(now), dry_run);
    case Kind::kDHL: {
      KV_ASSIGN_OR_RETURN(auto dhl, NewDHL(std::move(dhl_endpoint), std::move(documents),
                                           std::move(now), location));
      return dhl;
    }
  }
  return errs::Fail(errs::New("carrier: no carrier connection of this kind"));
}

}  // namespace

std::string_view String(Kind k) { return kKinds.Name(k); }

errs::Result<ChosenCarrier> ClientFor(std::string_view name, std::shared_ptr<Endpoint> dhl_endpoint,
                                      std::shared_ptr<ShipmentEndpoint> shipments, bool dry_run,
                                      std::shared_ptr<domain::shipping::LabelFetcher> documents,
                                      clock::NowFunc now, const date::time_zone* location,
                                      FaultFunc fault) {
  const std::string chosen = textfold::Lower(textfold::TrimSpace(name));
  // This comes before the lookup so that a blank setting means no carrier, not an unknown one.
  if (chosen.empty()) return ChosenCarrier{};
  const std::optional<Kind> kind = kKinds.Parse(chosen);
  if (!kind) {
    // The message quotes the name as it was given, so stray spaces or capitals stay visible: "
    // ups" is shown with its space.
    return errs::Fail(errs::Errorf(
        "carrier: unknown carrier connection %q; use %q, %q or %q, or leave it unset", name,
        String(Kind::kSimulated), String(Kind::kDHL), String(Kind::kPartnerAPI)));
  }
  KV_ASSIGN_OR_RETURN(auto client,
                      Open(*kind, std::move(dhl_endpoint), std::move(shipments), dry_run,
                           std::move(documents), std::move(now), location, std::move(fault)));
  return ChosenCarrier{.client = std::move(client), .kind = kind};
}

}  // namespace kalvento::integrations::carrier
