/*
 * Checks the simulator through its public calls: the seeded rows and catalogue, paging, status
 * writes, refusals, faults, given tables and mail templates. Each test builds its own simulator
 * with Make, so recorded writes and read counts start from nothing. Many expected values follow
 * from the seeds' arithmetic on the row number, and must change together with it.
 */
#include "internal/integrations/telemedicine/simulator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/integrations/telemedicine/errors.h"
#include "internal/integrations/telemedicine/mail.h"

namespace kalvento::integrations::telemedicine {

namespace rx = domain::prescriptions;

namespace {

const tenant::ID kNord = tenant::MustParse("apotheke-nord");

// Shares one background context and two helpers among the tests; the simulator itself is not
// shared.
class SimulatorTest : public ::testing::Test {
 protected:
  // Uses EXPECT because gtest's ASSERT macros need a function returning void. The returned
  // unique_ptr converts to a shared_ptr.
  std::shared_ptr<Simulator> Make(SimulatorOptions options = {}) {
    auto sim = NewSimulator(std::move(options));
    EXPECT_TRUE(sim);
    return std::move(*sim);
  }
  // A page of 50 holds all forty seeds at once. Each call that succeeds also raises
  // PrescriptionReads by one, which matters to tests that check the count.
  std::vector<rx::Prescription> All(Simulator& sim, const tenant::ID& t = kNord) {
    auto page = sim.ListPrescriptions(c_, t, {.page = 1, .page_size = 50});
    EXPECT_TRUE(page) << page.error().Message();
    return page ? page->rows : std::vector<rx::Prescription>{};
  }
  const ctx::Context c_ = ctx::Background();
};

TEST_F(SimulatorTest, SeedsFortyRowsFromTheDemonstrationCatalogue) {
  auto sim = Make();
  EXPECT_EQ(sim->Capabilities().mode, "interim");
  const std::vector<rx::Prescription> rows = All(*sim);
  ASSERT_EQ(rows.size(), 40u);
  EXPECT_EQ(rows.front().id, "demo-rx-001");
  EXPECT_EQ(rows.back().id, "demo-rx-040");
  // The reference time is 2026-08-15T09:00:00Z: 13 hours before it is the first row, 40 * 13 = 520
  // hours before it the last.
  EXPECT_EQ(rows.front().created_at, "2026-08-14T20:00:00Z");
  EXPECT_EQ(rows.back().created_at, "2026-07-24T17:00:00Z");

  struct Want {
    const char* status;
    const char* telemediziner;
    const char* product_id;
    const char* quantity;
  };
  // The values after the adjustments to the first five rows. By the general rule row 2, for
  // instance, would have quantity 15 and the Nord name.
  const Want first_five[] = {
      {"new", "Demo Telemedizin Nord", "demo-product-flower", "10"},
      {"new", "Demo Telemedizin Sued", "demo-product-extract", "5"},
      {"new", "Demo Telemedizin Sued", "demo-product-flower", "500"},
      {"new", "Demo Telemedizin Nord", "demo-product-404", "10"},
      {"new", "", "demo-product-flower", "10"},
  };
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i + 1);
    const rx::Prescription& p = rows[i];
    EXPECT_EQ(p.status.String(), first_five[i].status);
    EXPECT_FALSE(p.prepaid);
    EXPECT_EQ(p.telemediziner, first_five[i].telemediziner);
    ASSERT_EQ(p.products.size(), 1u);
    EXPECT_EQ(p.products[0].product_id, first_five[i].product_id);
    EXPECT_EQ(p.products[0].quantity.raw, first_five[i].quantity);
    EXPECT_TRUE(p.products[0].quantity.present);
  }
  EXPECT_EQ(rows[3].products[0], (rx::Item{.name = "Demo nicht zugeordnete Blüte [TEST]",
                                           .product_id = "demo-product-404",
                                           .quantity = {.raw = "10", .present = true}}));
  EXPECT_TRUE(rows[3].vododedi_products.empty());

  // A later row as the general rule makes it.
  const rx::Prescription& r = rows[29];  // i = 30
  EXPECT_EQ(r.name, "DEMO-RX-030-[TEST]");
  EXPECT_EQ(r.prescription_number, r.name);
  EXPECT_EQ(r.customer_name, "Demo Patient 030 [TEST]");
  // Index 29 % 9 = 2 in the status cycle.
  EXPECT_EQ(r.status.String(), "confirmed");
  EXPECT_TRUE(r.prepaid);
  EXPECT_EQ(r.telemediziner, "Demo Telemedizin Nord");
  EXPECT_EQ(r.products[0].id, "demo-rx-line-030");
  // The catalogue has 24 products, so 29 % 24 = 5 picks the sixth.
  EXPECT_EQ(r.products[0].product_id, "demo-product-006");
  // Quantities cycle on i itself, not i - 1: 30 % 4 = 2 gives the third entry.
  EXPECT_EQ(r.products[0].quantity.raw, "15");
  ASSERT_EQ(r.vododedi_products.size(), 1u);
  EXPECT_EQ(r.vododedi_products[0].id, "demo-product-006");
  EXPECT_TRUE(
      r.vododedi_products[0].url.ends_with(".invalid/products/" + r.products[0].product_key))
      << r.vododedi_products[0].url;
}

TEST_F(SimulatorTest, SeedsTheCatalogueWithGramsAndPagesIt) {
  auto sim = Make();
  // A default page request is enough to get the whole catalogue of 24.
  auto catalogue = sim->ListInventoryProducts(c_, kNord, {});
  ASSERT_TRUE(catalogue) << catalogue.error().Message();
  ASSERT_EQ(catalogue->rows.size(), 24u);
  const rx::CatalogProduct& first = catalogue->rows[0];
  EXPECT_EQ(first.id, "demo-product-flower");
  EXPECT_EQ(first.product_id, first.id);
  EXPECT_EQ(first.slug, "demo-bluete-22-1");
  EXPECT_EQ(first.product_key, first.slug);
  EXPECT_EQ(first.pzn, "00000001");
  EXPECT_TRUE(first.online);
  EXPECT_EQ(first.stock_available.raw, "240.000");
  EXPECT_FALSE(catalogue->rows[2].online);
  EXPECT_EQ(catalogue->rows[2].stock_available.raw, "40.000");
  // The simulator leaves fetched_at unset, as its rows were never fetched from anywhere.
  EXPECT_TRUE(clock::IsZero(catalogue->fetched_at));
  EXPECT_EQ(sim->PrescriptionReads(), 0);

  // Forty rows at ten a page make four pages; the last starts after 30 rows, at demo-rx-031.
  auto page = sim->ListPrescriptions(c_, kNord, {.page = 4, .page_size = 10});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->page_count, 4);
  ASSERT_EQ(page->rows.size(), 10u);
  EXPECT_EQ(page->rows.front().id, "demo-rx-031");
  EXPECT_EQ(page->rows.back().id, "demo-rx-040");
  auto inbox = sim->ListPrescriptionInbox(c_, kNord, {});
  ASSERT_TRUE(inbox);
  EXPECT_EQ(inbox->rows.size(), 40u);
  // The list and the inbox count one each; the catalogue list before them counted nothing.
  EXPECT_EQ(sim->PrescriptionReads(), 2);
}

TEST_F(SimulatorTest, WritesApplyToRowsAndAreRecordedTrimmed) {
  // The injected clock moves the anchor: 13 hours before midnight on 1 January is 11:00 on 31
  // December.
  auto sim = Make({.now = [] { return clock::ParseRFC3339("2026-01-01T00:00:00Z").value(); }});
  EXPECT_EQ(All(*sim).front().created_at, "2025-12-31T11:00:00Z");
  // The blanks around the identifier must be gone both for the row match and in the recorded
  // write.
  auto done = sim->UpdatePrescriptionStatus(
      c_, kNord,
      {.prescription_id = "  demo-rx-006 ",
       .status = "confirmed",
       .mail = rx::MailPolicy{.to_customer = true, .bcc_pharmacy = false},
       .order_products = {{.reference = "https://p/1"}, {.reference = "p2"}}});
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_FALSE(done->cache_pending);
  EXPECT_TRUE(done->updated);
  EXPECT_EQ(done->status.String(), "confirmed");
  // Index 5 is demo-rx-006, seeded as onhold_feedback by 5 % 9 = 5, so confirmed can only come
  // from the write.
  EXPECT_EQ(All(*sim)[5].status.String(), "confirmed");
  // Another pharmacy's seeds are its own.
  EXPECT_EQ(All(*sim, tenant::MustParse("apotheke-sued"))[5].status.String(), "onhold_feedback");

  // An identifier no row has is still a successful call, with updated false.
  auto unknown =
      sim->UpdatePrescriptionStatus(c_, kNord, {.prescription_id = "rx-9", .status = "complete"});
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->updated);

  // The status new is rejected by CheckStatusUpdate before anything is recorded, which is why the
  // log below holds two writes and not three.
  auto refused =
      sim->UpdatePrescriptionStatus(c_, kNord, {.prescription_id = "rx-9", .status = "new"});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), kErrStatusNotWritable));

  const std::vector<SimulatedWrite> writes = sim->Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], (SimulatedWrite{.tenant = kNord,
                                       .prescription_id = "demo-rx-006",
                                       .status = "confirmed",
                                       .mail_to_customer = true,
                                       .bcc_pharmacy = false,
                                       .order_products = {"https://p/1", "p2"}}));
  EXPECT_EQ(writes[1].prescription_id, "rx-9");
}

// A refusal is an answer, not an error: the call succeeds with a default result, hence the empty
// status, while the row stays new and the log grows by one.
TEST_F(SimulatorTest, RefusedWritesAreRecordedButChangeNothing) {
  auto sim = Make({.refuse_writes = true});
  auto done = sim->UpdatePrescriptionStatus(
      c_, kNord, {.prescription_id = "demo-rx-001", .status = "confirmed"});
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->cache_pending);
  EXPECT_FALSE(done->updated);
  EXPECT_EQ(done->status.String(), "");
  EXPECT_EQ(All(*sim)[0].status.String(), "new");
  EXPECT_EQ(sim->Writes().size(), 1u);
}

// Check fails before the write is logged or the read counted, so both stay empty. Capabilities and
// MailTemplates do not pass through Check and go on answering.
TEST_F(SimulatorTest, FaultTextFailsListsAndWritesOnly) {
  auto sim = Make({.capabilities = {.mode = "demo"}, .fault_text = "down"});
  EXPECT_FALSE(sim->ListPrescriptions(c_, kNord, {}).has_value());
  auto list = sim->ListInventoryProducts(c_, kNord, {});
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), kErrUpstreamUnavailable);
  auto write = sim->UpdatePrescriptionStatus(
      c_, kNord, {.prescription_id = "demo-rx-001", .status = "confirmed"});
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error(), kErrUpstreamUnavailable);
  EXPECT_EQ(sim->RefreshCatalogue(c_, kNord).error(), kErrUpstreamUnavailable);
  EXPECT_EQ(sim->Capabilities().mode, "demo");
  EXPECT_TRUE(sim->Writes().empty());
  EXPECT_EQ(sim->PrescriptionReads(), 0);
  EXPECT_TRUE(sim->MailTemplates(c_, kNord, kMailKindPrescription).has_value());
}

// The fault text is set throughout, so each expected error also shows that it outranks the fault.
TEST_F(SimulatorTest, ChecksContextThenPharmacy) {
  auto sim = Make({.fault_text = "down"});
  // Cancelled before it is returned, so the calls below start with a context that is already done.
  const ctx::Context done = [&] {
    auto [c, f] = ctx::WithCancel(c_);
    f();
    return c;
  }();
  EXPECT_EQ(sim->ListPrescriptions(done, kNord, {}).error(), ctx::kCanceled);
  EXPECT_EQ(sim->InvalidateOrders(c_, tenant::ID{}).error(), kErrPharmacyRequired);
  EXPECT_EQ(sim->MailTemplates(done, kNord, kMailKindPrescription).error(), ctx::kCanceled);
  // MailTemplates hands on the error of Validate, where the checked calls replace it with
  // kErrPharmacyRequired.
  auto invalid = sim->MailTemplates(c_, tenant::ID{}, kMailKindPrescription);
  ASSERT_FALSE(invalid);
  EXPECT_FALSE(errs::Is(invalid.error(), kErrPharmacyRequired)) << invalid.error().Message();
}

// A table that is present takes the place of the seeds entirely, even when it is an empty map, as
// the catalogue is here.
TEST_F(SimulatorTest, GivenTablesReplaceTheSeeds) {
  rx::Prescription p;
  p.id = "rx-1";
  p.status = "new";
  std::map<tenant::ID, std::vector<rx::Prescription>> given{{kNord, {p}}};
  auto sim = Make({.prescriptions = given,
                   .catalogue = std::map<tenant::ID, std::vector<rx::CatalogProduct>>{}});
  ASSERT_TRUE(
      sim->UpdatePrescriptionStatus(c_, kNord, {.prescription_id = "rx-1", .status = "confirmed"}));
  EXPECT_EQ(given.at(kNord)[0].status.String(), "new");  // the caller's table is untouched
  EXPECT_EQ(All(*sim)[0].status.String(), "confirmed");
  auto other = sim->ListPrescriptions(c_, tenant::MustParse("apotheke-sued"), {});
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->rows.empty());
  // An empty list still reports one page, not zero.
  EXPECT_EQ(other->page_count, 1);
  EXPECT_TRUE(sim->ListInventoryProducts(c_, kNord, {})->rows.empty());
}

// The kind selects rows by their category and keeps the table's order. Each line of a built-in
// text comes back as its own paragraph.
TEST_F(SimulatorTest, MailTemplatesAreWrappedPerKind) {
  auto sim = Make();
  auto orders = sim->MailTemplates(c_, kNord, kMailKindReservation);
  ASSERT_TRUE(orders) << orders.error().Message();
  std::vector<std::string> keys;
  for (const auto& t : *orders) keys.push_back(t.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ORDER_STATUS_PREPARED", "ORDER_DELIVERY_PICKUPREADY",
                                            "ORDER_STATUS_COMPLETE", "ORDER_STATUS_CANCELLED"}));
  EXPECT_EQ((*orders)[1].text, "<p>{{SALUTATION}}</p>\n<p>Ihre Bestellung ist abholbereit.</p>");

  auto rxs = sim->MailTemplates(c_, kNord, kMailKindPrescription);
  ASSERT_TRUE(rxs);
  ASSERT_EQ(rxs->size(), 1u);
  // The template's id repeats its key, and the placeholders come through unfilled.
  EXPECT_EQ((*rxs)[0],
            (domain::customermail::Template{
                .id = "PRESCRIPTION_STATUS_CONFIRMED",
                .key = "PRESCRIPTION_STATUS_CONFIRMED",
                .name = "Rezept angenommen (Demo)",
                .subject = "Rezept {{PRESCRIPTION_NUM}} angenommen",
                .text = "<p>{{SALUTATION}}</p>\n<p>Bitte bestätigen Sie Ihre Bestellung: "
                        "{{ORDER_CONFIRM_LINK}}</p>"}));
  // The name order matches no known kind, which is an error and not an empty list.
  auto unknown = sim->MailTemplates(c_, kNord, "order");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(errs::Is(unknown.error(), kErrMailUnresolved));
}

}  // namespace
}  // namespace kalvento::integrations::telemedicine
