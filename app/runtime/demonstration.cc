#include "app/runtime/demonstration.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "internal/documents/demorx/demorx.h"
#include "internal/domain/doctype/doctype.h"
#include "internal/domain/printing/error.h"
#include "internal/platform/format/format.h"
#include "internal/repository/weighing/repository.h"
#include "internal/services/demoseed/adapters.h"
#include "internal/services/demoseed/demoseed.h"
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
  const auto consumables = demoseed::ConsumablesOf(domains.consumables);
  const auto product_types = demoseed::ProductTypesOf(domains.product_types);
  const auto batches = demoseed::BatchesOf(domains.batches);
  const auto protocols =
      demoseed::ProtocolsOf(std::make_shared<repository::weighing::Repository>(std::move(st)));
  const auto gate = demoseed::GateOf(domains.product_gate);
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
