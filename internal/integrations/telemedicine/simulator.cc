/*
 * Plays the telemedicine dashboard from memory. A list or status write that Check lets through
 * locks mu_ and takes its pharmacy's rows from PharmacyOf, which fills them on first use from the
 * given tables or the seeds. Lists are pages cut from those rows; a status write goes into the log
 * first and then into the same rows, so a later list shows it. Seeds follow from the row number
 * and an anchor fixed at construction, so they repeat exactly. Mail templates come from a constant
 * table and need neither rows nor lock.
 */
#include "internal/integrations/telemedicine/simulator.h"

#include <utility>

#include "internal/domain/demodata/catalog.h"
#include "internal/integrations/telemedicine/errors.h"
#include "internal/integrations/telemedicine/mail.h"
#include "internal/platform/format/format.h"

namespace kalvento::integrations::telemedicine {

namespace rx = domain::prescriptions;

namespace {

// Product addresses of the seeds point at a domain that can never resolve.
constexpr std::string_view kSeedProductOrigin = "https://vododedi-demo.invalid";
// SeedPrescriptions edits rows 0 to 4 by index after its loop, so this must stay at five or more.
constexpr std::size_t kSeedRows = 40;

// Runs while the options can still be changed: options_ is const, so the default mode must be
// filled in before that member is initialised.
SimulatorOptions Defaulted(SimulatorOptions options) {
  if (options.capabilities.mode.empty()) options.capabilities.mode = std::string(rx::kModeInterim);
  return options;
}

// MailTemplates answers in the order of this table. The third field groups the rows: order_status
// and order_delivery belong to kMailKindReservation, prescription_status to kMailKindPrescription.
// The placeholders in double braces stay unfilled here.
const std::vector<MailCatalogueRow>& BuiltInMailRows() {
  static const std::vector<MailCatalogueRow> rows = {
      {"ORDER_STATUS_PREPARED", "Rezeptur hergestellt (Demo)", "order_status",
       "Bestellung {{ORDER_NR}}", "{{SALUTATION}}\nIhre Rezeptur ist hergestellt.", false},
      {"ORDER_DELIVERY_PICKUPREADY", "Abholbereit (Demo)", "order_delivery",
       "Bestellung {{ORDER_NR}} ist abholbereit",
       "{{SALUTATION}}\nIhre Bestellung ist abholbereit.", false},
      {"ORDER_STATUS_COMPLETE", "Abgeschlossen (Demo)", "order_status",
       "Bestellung {{ORDER_NR}} abgeschlossen",
       "{{SALUTATION}}\nIhre Bestellung ist abgeschlossen.", false},
      {"ORDER_STATUS_CANCELLED", "Storniert (Demo)", "order_status",
       "Bestellung {{ORDER_NR}} storniert", "{{SALUTATION}}\nIhre Bestellung wurde storniert.",
       false},
      {"PRESCRIPTION_STATUS_CONFIRMED", "Rezept angenommen (Demo)", "prescription_status",
       "Rezept {{PRESCRIPTION_NUM}} angenommen",
       "{{SALUTATION}}\nBitte bestätigen Sie Ihre Bestellung: {{ORDER_CONFIRM_LINK}}", false},
  };
  return rows;
}

}  // namespace

// Derives the fields from the row number i, counted from 1, in cycles of different lengths. Row
// 30, for example, gets status index 29 % 9 = 2, confirmed, and quantity index 30 % 4 = 2, 15, and
// is prepaid because 30 % 3 = 0. The first five rows are then adjusted one by one.
std::vector<rx::Prescription> SeedPrescriptions(clock::Instant anchor) {
  static constexpr std::string_view kStatuses[] = {
      "new",
      "new",
      "confirmed",
      "canceled",
      "inprocess",
      "onhold_feedback",
      "onhold_doc_feedback",
      "onhold_missing_goods",
      "complete",
  };
  static constexpr std::string_view kQuantities[] = {"5", "10", "15", "7.5"};
  const auto catalog = demodata::Catalog();
  std::vector<rx::Prescription> rows;
  rows.reserve(kSeedRows);
  for (std::size_t i = 1; i <= kSeedRows; ++i) {
    std::size_t product_index = (i - 1) % catalog.size();
    // Rows 1, 3, 4 and 5 take the first catalogue product and row 2 the third, whatever the cycle
    // gives, so the catalogue must hold at least three.
    if (i <= 5) product_index = i == 2 ? 2 : 0;
    const auto& product = catalog[product_index];
    rx::Prescription p;
    p.id = format::Sprintf("demo-rx-%03d", i);
    p.name = format::Sprintf("DEMO-RX-%03d-[TEST]", i);
    p.prescription_number = p.name;
    // Stepping back 13 hours a row puts the newest first: row 1 lies 13 hours before the anchor,
    // row 40 lies 520 hours, or 21 days and 16 hours.
    p.created_at =
        clock::FormatRFC3339(anchor - std::chrono::hours(13 * static_cast<std::int64_t>(i)));
    p.customer_name = format::Sprintf("Demo Patient %03d [TEST]", i);
    // The 9 must match the length of kStatuses: a larger divisor would read past its end, a
    // smaller one would leave statuses out.
    p.status = kStatuses[(i - 1) % 9];
    p.telemediziner = i % 2 == 0 ? "Demo Telemedizin Nord" : "Demo Telemedizin Sued";
    p.prepaid = i % 3 == 0;
    p.products = {rx::Item{
        .id = format::Sprintf("demo-rx-line-%03d", i),
        .name = product.name,
        .product_id = product.id,
        .product_key = product.slug,
        .pzn = product.pzn,
        .quantity = {.raw = std::string(kQuantities[i % 4]), .present = true},
    }};
    p.vododedi_products = {rx::VododediProduct{
        .id = product.id, .url = std::string(kSeedProductOrigin) + "/products/" + product.slug}};
    rows.push_back(std::move(p));
  }
  // The loop gave rows 3 to 5 the statuses confirmed, canceled and inprocess and made row 3
  // prepaid; this levels all five.
  for (std::size_t i = 0; i < 5; ++i) {
    rows[i].status = rx::kStatusNew;
    rows[i].prepaid = false;
  }
  rows[0].products[0].quantity.raw = "10";
  rows[0].telemediziner = "Demo Telemedizin Nord";
  rows[1].products[0].quantity.raw = "5";
  rows[1].telemediziner = "Demo Telemedizin Sued";
  // More than the stock of 240.000 that the first catalogue product, ordered by this row, has.
  rows[2].products[0].quantity.raw = "500";
  // Replacing the whole item leaves its id, product_key and pzn empty. The vododedi_products must
  // go too, or the row would still point at the first catalogue product.
  rows[3].products = {rx::Item{.name = "Demo nicht zugeordnete Blüte [TEST]",
                               .product_id = "demo-product-404",
                               .quantity = {.raw = "10", .present = true}}};
  rows[3].vododedi_products.clear();
  rows[4].telemediziner.clear();
  return rows;
}

// Both identifier fields carry the product's id and both key fields its slug, the same values
// SeedPrescriptions puts into an item's product_id and product_key, so the two seeds match either
// way.
std::vector<rx::CatalogProduct> SeedCatalogue() {
  std::vector<rx::CatalogProduct> out;
  for (const auto& product : demodata::Catalog()) {
    rx::CatalogProduct p;
    p.id = product.id;
    p.product_id = product.id;
    p.product_key = product.slug;
    p.slug = product.slug;
    p.pzn = product.pzn;
    p.name = product.name;
    p.online = product.online;
    // The stock value counts thousandths: 240000 becomes "240.000", with three decimals even for
    // whole amounts.
    p.stock_available = {
        .raw = format::Sprintf("%.3f", static_cast<double>(product.stock_available.value()) / 1000),
        .present = true};
    out.push_back(std::move(p));
  }
  return out;
}

// anchor_ has to read options_, not the parameter, which has been moved from by then. This works
// because options_ is declared first and so initialised first.
Simulator::Simulator(SimulatorOptions options)
    : options_(Defaulted(std::move(options))),
      anchor_(options_.now ? options_.now() : demodata::ReferenceTime()) {}

errs::Result<std::unique_ptr<Simulator>> NewSimulator(SimulatorOptions options) {
  return std::make_unique<Simulator>(std::move(options));
}

// The order decides which error wins: a cancelled context, then an invalid pharmacy, then the
// configured fault. Reads only const members, so callers run it before taking mu_.
errs::Result<void> Simulator::Check(const ctx::Context& c, const tenant::ID& tenant) const {
  if (errs::Error done = c.Err()) return errs::Fail(done);
  if (!tenant.Validate()) return errs::Fail(kErrPharmacyRequired);
  if (!options_.fault_text.empty()) return errs::Fail(kErrUpstreamUnavailable);
  return {};
}

// Creates the pharmacy's tables on first use. The reference points into a std::map node and so
// survives the adding of other pharmacies, but it may be used only while mu_ is held.
Simulator::Pharmacy& Simulator::PharmacyOf(const tenant::ID& tenant) {
  auto found = pharmacies_.find(tenant);
  if (found != pharmacies_.end()) return found->second;
  Pharmacy p;
  if (options_.prescriptions) {
    // The rows are copied, so status writes never reach the table in options_. A pharmacy absent
    // from a given table keeps an empty list instead of falling back to the seeds.
    if (auto given = options_.prescriptions->find(tenant); given != options_.prescriptions->end()) {
      p.rows = given->second;
    }
  } else {
    p.rows = SeedPrescriptions(anchor_);
  }
  if (options_.catalogue) {
    if (auto given = options_.catalogue->find(tenant); given != options_.catalogue->end()) {
      p.catalogue = given->second;
    }
  } else {
    p.catalogue = SeedCatalogue();
  }
  return pharmacies_.emplace(tenant, std::move(p)).first->second;
}

// The rows in memory are the source itself, so there is nothing to drop or fetch again. This and
// the two refreshes below report the outcome of Check and create no pharmacy.
errs::Result<void> Simulator::InvalidateOrders(const ctx::Context& c, const tenant::ID& tenant) {
  return Check(c, tenant);
}

errs::Result<void> Simulator::RefreshCatalogue(const ctx::Context& c, const tenant::ID& tenant) {
  return Check(c, tenant);
}

errs::Result<void> Simulator::RefreshPrescriptions(const ctx::Context& c,
                                                   const tenant::ID& tenant) {
  return Check(c, tenant);
}

errs::Result<rx::CatalogPage> Simulator::ListInventoryProducts(const ctx::Context& c,
                                                               const tenant::ID& tenant,
                                                               const rx::PageRequest& page) {
  KV_TRY(Check(c, tenant));
  sync::MutexLock lock(mu_);
  const Pharmacy& p = PharmacyOf(tenant);
  const PageWindow w = WindowOf(p.catalogue.size(), page);
  return rx::CatalogPage{.rows = PageRows(p.catalogue, w), .page_count = w.page_count};
}

// Counts after Check, so a call it rejects does not raise PrescriptionReads.
errs::Result<rx::PrescriptionPage> Simulator::ListPrescriptions(const ctx::Context& c,
                                                                const tenant::ID& tenant,
                                                                const rx::PageRequest& page) {
  KV_TRY(Check(c, tenant));
  sync::MutexLock lock(mu_);
  ++prescription_reads_;
  const Pharmacy& p = PharmacyOf(tenant);
  const PageWindow w = WindowOf(p.rows.size(), page);
  return rx::PrescriptionPage{.rows = PageRows(p.rows, w), .page_count = w.page_count};
}

// Takes no lock here because ListPrescriptions locks mu_ itself.
errs::Result<rx::PrescriptionPage> Simulator::ListPrescriptionInbox(const ctx::Context& c,
                                                                    const tenant::ID& tenant,
                                                                    const rx::PageRequest& page) {
  return ListPrescriptions(c, tenant, page);
}

errs::Result<rx::StatusUpdateResult> Simulator::UpdatePrescriptionStatus(
    const ctx::Context& c, const tenant::ID& tenant, const rx::StatusUpdate& update) {
  KV_TRY(Check(c, tenant));
  KV_ASSIGN_OR_RETURN(std::string id, CheckStatusUpdate(update));
  sync::MutexLock lock(mu_);
  SimulatedWrite w{.tenant = tenant, .prescription_id = id, .status = update.status};
  if (update.mail) {
    w.mail_to_customer = update.mail->to_customer;
    w.bcc_pharmacy = update.mail->bcc_pharmacy;
  }
  for (const rx::OrderProduct& ref : update.order_products)
    w.order_products.push_back(ref.reference);
  // Logged before the refusal and the row lookup, so refused writes and unknown identifiers appear
  // in Writes too. An update that CheckStatusUpdate rejects does not get this far.
  writes_.push_back(std::move(w));
  if (options_.refuse_writes) return rx::StatusUpdateResult{};
  for (rx::Prescription& row : PharmacyOf(tenant).rows) {
    if (row.id == id) {
      row.status = update.status;
      // Only the first row with the identifier changes. Without a match the default result below
      // reports no update, and not an error.
      return rx::StatusUpdateResult{
          .cache_pending = false, .updated = true, .status = update.status};
    }
  }
  return rx::StatusUpdateResult{};
}

// Bypasses Check to stay clear of the fault text, so an invalid pharmacy yields the error of
// Validate itself and not kErrPharmacyRequired.
errs::Result<std::vector<domain::customermail::Template>> Simulator::MailTemplates(
    const ctx::Context& c, const tenant::ID& tenant, std::string_view kind) {
  if (errs::Error done = c.Err()) return errs::Fail(done);
  KV_TRY(tenant.Validate());
  return CatalogueItems(BuiltInMailRows(), kind);
}

std::vector<SimulatedWrite> Simulator::Writes() const {
  sync::MutexLock lock(mu_);
  return writes_;
}

std::int64_t Simulator::PrescriptionReads() const {
  sync::MutexLock lock(mu_);
  return prescription_reads_;
}

}  // namespace kalvento::integrations::telemedicine
