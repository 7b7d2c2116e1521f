#include "internal/services/demoseed/demonstration.h"

#include "internal/documents/demorx/demorx.h"
#include "internal/domain/doctype/doctype.h"
#include "internal/domain/printing/error.h"
#include "internal/repository/stations/repository.h"
#include "internal/repository/weighing/repository.h"
#include "internal/services/demoseed/adapters.h"
#include "internal/services/demoseed/demoseed.h"
#include "internal/services/setup/repository.h"

namespace kalvento::demoseed {

DemoPrescriptions::DemoPrescriptions(std::shared_ptr<const domain::weighing::OrderSource> orders,
                                     DemoFunc demo, const date::time_zone* zone)
    : orders_(std::move(orders)), demo_(std::move(demo)), zone_(zone) {
  if (orders_ == nullptr || !demo_ || zone_ == nullptr) {
    throw errs::Panic(
        "app: demonstration prescriptions need orders, a demonstration check and "
        "the pharmacy's zone");
  }
}

errs::Result<std::string> DemoPrescriptions::Prescription(const ctx::Context& c,
                                                          const tenant::ID& tenant,
                                                          std::string_view order) const {
  namespace wg = domain::weighing;
  constexpr auto kDoc = domain::doctype::kPrescription;
  KV_ASSIGN_OR_RETURN(const bool demo, demo_(c));
  if (!demo) return errs::Fail(domain::printing::Refuse("internal.not_implemented", kDoc));
  auto number = wg::ParseOrderNumber(order);
  if (!number) return errs::Fail(domain::printing::Refuse("validation.required", kDoc));
  KV_ASSIGN_OR_RETURN(const wg::Order found, orders_->Order(c, tenant, *number));
  documents::demorx::PrescriptionInput sheet{
      .order_reference = number->String(),
      .patient_first_name = found.customer.first_name,
      .patient_last_name = found.customer.last_name,
      .source_name = "Demo-Telemedizin (keine echte Verordnung)",
      .date = "",
      .items = {},
  };
  for (const wg::Item& item : found.items) {
    documents::demorx::Item line{.name = item.name, .amount = {}, .type = "unknown"};
    if (item.kind == wg::Kind::kFlower) line.type = "Blüte";
    if (item.kind == wg::Kind::kExtract) line.type = "Extrakt";
    if (item.target_stated) line.amount = item.target.Grams();
    sheet.items.push_back(std::move(line));
  }
  return documents::demorx::Generate(sheet, zone_);
}

namespace {

// The demonstration's one workstation, registered as a paired workstation's
// first request registers its station, so that a browser can speak for it
// (X-Station-Id) and print in test mode. Registered once; later starts find
// it in the table.
errs::Result<void> RegisterDemoWorkstation(const ctx::Context& c, store::Store& st,
                                           const logx::Logger& log) {
  // Read once at start, so nothing is kept with the read cache's copies.
  repository::stations::Repository stations(st);
  KV_ASSIGN_OR_RETURN(const std::vector<domain::stations::Station> table,
                      stations.List(c, tenant::Demo()));
  for (const domain::stations::Station& s : table) {
    if (s.id.String() == kDemoWorkstation) return {};
  }
  auto registered =
      stations.Register(c, tenant::Demo(),
                        domain::stations::Draft{.id = std::string(kDemoWorkstation),
                                                .label = std::string(kDemoWorkstationLabel),
                                                .room = domain::stations::Room::kNone});
  if (!registered) {
    log.Warn("demonstration seeding: the demonstration's workstation could not be registered",
             "error", registered.error().Message());
    return errs::Fail(registered.error());
  }
  return {};
}

}  // namespace

errs::Result<void> SeedDemonstration(const ctx::Context& c, const setup::Repository* setup,
                                     std::shared_ptr<store::Store> st, clock::NowFunc now,
                                     const date::time_zone* zone, const logx::Logger& log,
                                     const DemonstrationDomains& domains) {
  if (setup == nullptr || st == nullptr) return {};
  auto demo = setup->Demo(c);
  if (!demo) {
    log.Warn("demonstration seeding: cannot tell what this installation is, so nothing was seeded",
             "error", demo.error().Message());
    return errs::Fail(demo.error());
  }
  if (!*demo) return {};
  if (!domains.consumables || !domains.product_types || !domains.batches || !domains.product_gate) {
    throw errs::Panic("demoseed: adapter over a missing service");
  }
  KV_TRY(RegisterDemoWorkstation(c, *st, log));
  repository::weighing::Repository journal(*st);
  const auto consumables = demoseed::ConsumablesOf(*domains.consumables);
  const auto product_types = demoseed::ProductTypesOf(*domains.product_types);
  const auto batches = demoseed::BatchesOf(*domains.batches);
  const auto protocols = demoseed::ProtocolsOf(journal);
  const auto gate = demoseed::GateOf(*domains.product_gate);
  const demoseed::Outcome out = demoseed::Apply(c, demoseed::SeedOptions{
                                                       .demonstration = true,
                                                       .tenant = tenant::Demo(),
                                                       .now = std::move(now),
                                                       .zone = zone,
                                                       .consumables = consumables.get(),
                                                       .product_types = product_types.get(),
                                                       .batches = batches.get(),
                                                       .protocols = protocols.get(),
                                                       .gate = gate.get(),
                                                       .outcome_log = log,
                                                   });
  if (!out.err) return {};
  if (errs::Is(out.err, demoseed::kErrNotDemonstration)) {
    log.Warn("demonstration seeding refused itself; nothing was seeded");
  } else {
    log.Warn(
        "demonstration seeding stopped part way; the screens it had reached keep what it "
        "wrote",
        "error", out.err.Message(), "consumables", out.result.consumables, "productTypes",
        out.result.product_types, "batches", out.result.batches, "protocols", out.result.protocols);
  }
  return errs::Fail(out.err);
}

}  // namespace kalvento::demoseed
