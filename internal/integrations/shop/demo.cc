/*
 * Builds a shop state from fixed tables and arithmetic on the order number. Eleven handwritten
 * orders come first, then 97 generated ones are appended, all dated against the reference time.
 * One later pass over both groups moves the dates to the requested instant, unifies the payment
 * and prescription words, copies thc and cbd from the catalogue and totals the lines. That pass
 * must follow the generation, and blanking the last order's price must follow the pass. Catalogue
 * positions decide product choice, lots and expiries, so reordering the catalogue changes the
 * demo.
 */
#include "internal/integrations/shop/demo.h"

#include <cmath>
#include <string>

#include "internal/domain/demodata/catalog.h"
#include "internal/platform/format/format.h"

namespace kalvento::integrations::shop {

namespace inventory = domain::inventory;
namespace shipping = domain::shipping;

namespace {

using std::chrono::hours;

// Leaves thc and cbd unset; DemoPharmacyAt fills them in from the catalogue product with the same
// slug. The line is worth 10 * 9.5 = 95.
Line FlowerLine22() {
  return {.name = "Demo Blüte 22/1 [TEST]",
          .slug = "demo-bluete-22-1",
          .pzn = "00000001",
          .kind = inventory::Kind::kFlower,
          .amount = Num::Of(10),
          .price_per_gram = Num::Of(9.5)};
}

// DemoPharmacyAt overwrites thc and cbd when a catalogue slug matches, but keeps the price given
// here, so 15 g count as 15 * 8.9 = 133.5.
Line FlowerLine18(double grams) {
  return {.name = "Demo Blüte 18/1 [TEST]",
          .thc = "18",
          .cbd = "<1",
          .slug = "demo-bluete-18-1",
          .pzn = "00000002",
          .kind = inventory::Kind::kFlower,
          .amount = Num::Of(grams),
          .price_per_gram = Num::Of(8.9)};
}

// Adds 5 * 18 = 90 to an order's value. Like FlowerLine22, it relies on the slug to receive thc
// and cbd later.
Line ExtractLine() {
  return {.name = "Demo Extrakt 10 % [TEST]",
          .slug = "demo-extrakt-10",
          .pzn = "00000003",
          .kind = inventory::Kind::kExtract,
          .amount = Num::Of(5),
          .price_per_gram = Num::Of(18.0)};
}

shipping::Address DemoDeliveryAddress(std::string name) {
  return {.source = shipping::AddressSource::kDelivery,
          .name = std::move(name),
          .street = "Demostraße 1",
          .street_add = "Aufgang B",
          .postal_code = "00000",
          .city = "Demostadt",
          .country = "DE"};
}

// One handwritten order. DemoOrders copies the words unchanged and DemoPharmacyAt later translates
// some of them, so "paid" and "received" in the payment column end up as the same state.
struct BaseRow {
  const char* status;
  const char* payment;
  const char* prescription;
  const char* delivery_type;
  const char* shipping_method;
  // Letter for the last name, as in "Patient A [TEST]"; 0 selects the customer whose name is
  // written out in DemoOrders.
  char patient;
  // Subtracted from the reference time, so a larger value means an older order.
  hours age;
  // A plain function pointer, to which the table's lambdas convert because they capture nothing.
  // Each call builds new lines, so no two orders share them.
  std::vector<Line> (*lines)();
};

// Sets only what follows from the number or is common to base and generated orders; callers add
// the last name and the rest. The number is padded to three digits, so 7 gives "demo-order-007".
Order DemoOrder(int i) {
  Order o;
  o.id = format::Sprintf("demo-order-%03d", i);
  o.number = format::Sprintf("DEMO-ORDER-%03d-[TEST]", i);
  o.customer.first_name = "Demo";
  return o;
}

// a + months calendar months in zone, as "YYYY-MM-DD"; a day past the
// target month's end becomes its last day.
std::string DateAfterMonths(clock::Instant a, int months, const date::time_zone* zone) {
  // The day is read in zone, since near midnight it can differ from the UTC day.
  const clock::Civil c = clock::ToCivil(a, zone);
  // Counts months with January as 0, so a change of year needs no special case. January 2026 minus
  // one month is 2026 * 12 + 0 - 1 = 24311, which splits into year 2025 and month 11 + 1 = 12.
  const int index = c.year * 12 + (c.month - 1) + months;
  const int year = index / 12;
  const int month = index % 12 + 1;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // Decided for the target year, not the starting one: 31 January plus one month gives 29 February
  // in 2028 but 28 February in 2026.
  const int last = month == 2 && leap ? 29 : kDays[month - 1];
  return format::Sprintf("%04d-%02d-%02d", year, month, std::min(c.day, last));
}

}  // namespace

std::vector<Order> DemoOrders() {
  // Row position fixes the order number: the first row becomes 001. The address assignments after
  // the loop use positions too, so inserting or moving a row would hand those addresses to other
  // orders.
  static const BaseRow kRows[] = {
      {"new", "open", "open", "STANDARD", "STANDARD", 'A', hours{3},
       [] { return std::vector<Line>{FlowerLine22()}; }},
      {"confirmed", "paid", "ok", "PICKUP", "", 'B', hours{26},
       [] {
         // Order 002 comes to 10 * 9.5 + 5 * 18 = 185.
         return std::vector<Line>{FlowerLine22(), ExtractLine()};
       }},
      {"confirmed", "received", "received", "STANDARD", "EXPRESS", 0, hours{30},
       [] { return std::vector<Line>{FlowerLine18(15)}; }},
      {"inprocess", "paid", "ok", "PICKUP", "", 'C', hours{2 * 24},
       [] { return std::vector<Line>{ExtractLine()}; }},
      {"pickupready", "paid", "ok", "PICKUP", "", 'D', hours{3 * 24},
       [] { return std::vector<Line>{FlowerLine22()}; }},
      {"complete", "paid", "ok", "EXPRESS", "STANDARD", 'E', hours{9 * 24},
       [] { return std::vector<Line>{FlowerLine18(15)}; }},
      {"onhold_doc_feedback", "open", "open", "STANDARD", "", 'F', hours{45 * 24},
       [] { return std::vector<Line>{FlowerLine22()}; }},
      {"manufactured", "paid", "ok", "STANDARD", "DHL", 'G', hours{4 * 24},
       [] { return std::vector<Line>{ExtractLine()}; }},
      {"delivered", "paid", "ok", "EXPRESS", "EXPRESS", 'H', hours{6 * 24},
       [] {
         // Order 009 comes to 10 * 9.5 + 15 * 8.9 = 228.5.
         return std::vector<Line>{FlowerLine22(), FlowerLine18(15)};
       }},
      {"onhold_missing_goods", "paid", "ok", "PICKUP", "", 'J', hours{11 * 24},
       [] { return std::vector<Line>{FlowerLine18(15)}; }},
      {"canceled", "open", "open", "PICKUP", "", 'K', hours{13 * 24},
       [] { return std::vector<Line>{ExtractLine()}; }},
  };
  const clock::Instant reference = demodata::ReferenceTime();
  std::vector<Order> out;
  int i = 0;
  for (const BaseRow& row : kRows) {
    // Incremented before use, so numbers start at 1 and order n ends up at out[n - 1].
    Order o = DemoOrder(++i);
    o.status = row.status;
    o.payment = row.payment;
    o.prescription = row.prescription;
    o.delivery_type = row.delivery_type;
    o.carrier.shipping_method = row.shipping_method;
    o.created_at = reference - row.age;
    o.lines = row.lines();
    if (row.patient != 0) {
      o.customer.last_name = format::Sprintf("Patient %c [TEST]", row.patient);
    } else {
      o.customer.first_name = "Erika";
      o.customer.last_name = "Rerizazo [TEST]";
    }
    // Has to follow both branches above, because the full name is derived from the customer's name
    // fields. The addresses set after the loop copy it in turn.
    o.customer_name = o.customer.Name();
    out.push_back(std::move(o));
  }
  // Order 003 ships to its own delivery address, 002 names a billing
  // address, 008 ships to the demo address.
  out[2].delivery = {.source = shipping::AddressSource::kDelivery,
                     .name = out[2].customer_name,
                     .street = "Demoweg 12",
                     .city = "Demostadt"};
  out[1].delivery = {.source = shipping::AddressSource::kBilling,
                     .name = out[1].customer_name,
                     .street = "Rechnungsweg 3",
                     .postal_code = "00000",
                     .city = "Demostadt",
                     .country = "DE"};
  out[7].delivery = DemoDeliveryAddress(out[7].customer_name);
  return out;
}

errs::Result<State> DemoPharmacyAt(clock::Instant t, const date::time_zone* zone) {
  // Checked before anything is built; the zone itself is not used until the expiry step at the
  // end.
  if (zone == nullptr) return errs::Fail(errs::New("shop: the demo pharmacy needs a time zone"));
  // The same reference DemoOrders dates its rows from, so subtracting it later leaves just the
  // order's age.
  const clock::Instant reference = demodata::ReferenceTime();
  State s;
  s.orders = DemoOrders();
  // Must hold at least 24 products, because the generated orders index positions 0 to 23 directly.
  s.products = demodata::Catalog();
  // Keyed by product id, through which the final loop finds these lots and sets their expiry. That
  // is why no expiry is given here.
  s.lots["demo-product-flower"] = {{.charge = "DEMO-AUR-001-[TEST]",
                                    .remaining = inventory::Grams(150'000),
                                    .remaining_known = true,
                                    .ek_price_per_gram = inventory::PricePerGram(430)},
                                   {.charge = "DEMO-AUR-002-[TEST]",
                                    .remaining = inventory::Grams(90'000),
                                    .remaining_known = true,
                                    .ek_price_per_gram = inventory::PricePerGram(445)}};
  // The second lot leaves ek_price_per_gram at its default, so the demo also has a lot without a
  // figure there.
  s.lots["demo-product-flower-2"] = {{.charge = "DEMO-NOR-001-[TEST]",
                                      .remaining = inventory::Grams(35'000),
                                      .remaining_known = true,
                                      .ek_price_per_gram = inventory::PricePerGram(390)},
                                     {.charge = "DEMO-NOR-002-[TEST]",
                                      .remaining = inventory::Grams(60'000),
                                      .remaining_known = true}};
  s.lots["demo-product-extract"] = {{.charge = "DEMO-EXT-001-[TEST]",
                                     .remaining = inventory::Grams(40'000),
                                     .remaining_known = true,
                                     .ek_price_per_gram = inventory::PricePerGram(910)}};
  // The second listing sets stock_known without a stock, so the default amount is presented as a
  // known figure.
  s.platforms["demo-product-flower"] = {{.platform = "demo-platform-nord",
                                         .online = true,
                                         .stock = inventory::Grams(120'000),
                                         .stock_known = true,
                                         .price = inventory::PricePerGram(1040),
                                         .price_known = true},
                                        {.platform = "demo-platform-sued", .stock_known = true}};
  // The second listing is the reverse case: online with a known price, while its stock stays
  // unknown. The extract gets no entry in this map at all.
  s.platforms["demo-product-flower-2"] = {{.platform = "demo-platform-sued",
                                           .online = true,
                                           .stock = inventory::Grams(34'000),
                                           .stock_known = true,
                                           .price = inventory::PricePerGram(1150),
                                           .price_known = true},
                                          {.platform = "demo-platform-nord",
                                           .online = true,
                                           .price = inventory::PricePerGram(920),
                                           .price_known = true}};

  // Indexed by (i - 12) % 14, so the length and that divisor must change together. Four of the 14
  // entries are "confirmed", which makes it the most frequent status among the generated orders.
  static constexpr const char* kStatusCycle[] = {"confirmed",
                                                 "confirmed",
                                                 "confirmed",
                                                 "confirmed",
                                                 "inprocess",
                                                 "manufactured",
                                                 "pickupready",
                                                 "delivered",
                                                 "complete",
                                                 "new",
                                                 "canceled",
                                                 "onhold_feedback",
                                                 "onhold_doc_feedback",
                                                 "onhold_missing_goods"};
  // Position 0 must stay PICKUP, because the loop sets no shipping method when i % 3 is 0.
  static constexpr const char* kDeliveryTypes[] = {"PICKUP", "STANDARD", "EXPRESS"};
  static constexpr double kAmounts[] = {5, 10, 15, 7.5, 20};
  // A reference into s.products, valid as long as nothing below adds to or removes from that
  // vector.
  const inventory::CatalogProduct& second = s.products[1];
  // Continues the numbering after the eleven base orders. Cycles of different lengths vary the
  // product, delivery type, amount, status and age: order 13 gets product position 1, STANDARD,
  // 7.5 g and "confirmed".
  for (int i = 12; i <= 108; ++i) {
    const inventory::CatalogProduct& product = s.products[(i - 12) % 24];
    Order o = DemoOrder(i);
    o.payment = "paid";
    o.prescription = "received";
    o.customer.last_name = format::Sprintf("Patient %03d [TEST]", i);
    o.customer_name = format::Sprintf("Demo Patient %03d [TEST]", i);
    o.delivery_type = kDeliveryTypes[i % 3];
    if (i % 3 != 0) o.carrier.shipping_method = "DHL";
    o.status = kStatusCycle[(i - 12) % 14];
    // Replaces the settled payment and prescription set above, which would not fit these two
    // statuses. Both words are already in final form, so the pass below leaves them alone.
    if (o.status == "new" || o.status == "canceled") {
      o.payment = "unpaid";
      o.prescription = "open";
    }
    // Days from i % 28 plus hours from i % 12: order 13 is 13 * 24 + 1 = 313 hours old. The age is
    // never negative; order 84 gives 0 and falls exactly on the reference time.
    o.created_at = reference - hours{(i % 28) * 24 + (i % 12)};
    o.delivery = DemoDeliveryAddress(o.customer_name);
    o.lines.push_back({.name = product.name,
                       .thc = product.thc,
                       .cbd = product.cbd,
                       .slug = product.slug,
                       .pzn = product.pzn,
                       .kind = product.kind,
                       .amount = Num::Of(kAmounts[i % 5]),
                       .price_per_gram = Num::Of(product.vk_price_per_gram.Float64())});
    // Orders 18, 27 and so on up to 108 get a second line, which adds 5 * 8.9 = 44.5 to the value.
    if (i % 9 == 0) {
      o.lines.push_back({.name = second.name,
                         .thc = "18",
                         .cbd = "<1",
                         .slug = second.slug,
                         .pzn = second.pzn,
                         .kind = inventory::Kind::kFlower,
                         .amount = Num::Of(5),
                         .price_per_gram = Num::Of(8.9)});
    }
    s.orders.push_back(std::move(o));
  }

  static constexpr const char* kPaymentAttributes[] = {"open", "advanced", "local", "prepaid",
                                                       "immediate"};
  // Treats base and generated orders alike. k is zero-based, so order n takes payment attribute (n
  // - 1) % 5.
  for (std::size_t k = 0; k < s.orders.size(); ++k) {
    Order& o = s.orders[k];
    // Keeps the age and swaps the anchor: order 1, three hours before the reference, becomes three
    // hours before t. Repeating this step would shift the dates again.
    o.created_at = t + (o.created_at - reference);
    // The base rows' words become those the generated orders use. A prescription that is "open"
    // stays so; only a payment is renamed from it.
    if (o.payment == "open") o.payment = "unpaid";
    if (o.payment == "received") o.payment = "paid";
    if (o.prescription == "ok") o.prescription = "received";
    o.payment_attribute = kPaymentAttributes[k % 5];
    o.customer_city = "Demostadt";
    double sum = 0;
    for (Line& line : o.lines) {
      // Matched by slug; a line without a match keeps its own thc and cbd. The price is left
      // alone, so the total uses the line's price and not the catalogue's.
      for (const inventory::CatalogProduct& p : s.products) {
        if (p.slug == line.slug) {
          line.thc = p.thc;
          line.cbd = p.cbd;
        }
      }
      sum += line.amount.Value() * line.price_per_gram.Value();
    }
    // Half away from zero, to the cent.
    o.value = Num::Of(std::round(sum * 100) / 100);
  }
  // Order 108 demonstrates a missing price. This must follow the pass above, which would otherwise
  // compute a value again. Only the first of its two lines loses its price.
  Order& last = s.orders.back();
  last.lines.front().price_per_gram = Num{};
  last.value = Num{};
  last.internal_notes = "Demo: Verkaufspreis wurde nicht übermittelt [TEST]";

  for (std::size_t p = 0; p < s.products.size(); ++p) {
    const inventory::CatalogProduct& product = s.products[p];
    // The first three positions rely on the handwritten entries. Later ones get one lot and one
    // listing each, with the charge numbered p + 1, so position 3 yields DEMO-LOT-004.
    if (p >= 3) {
      // ek_price_per_gram is half the product's price, such as 742 / 2 = 371. A stock of zero is
      // still marked as known, which keeps it distinct from an unknown one.
      s.lots[product.id].push_back(
          {.charge = format::Sprintf("DEMO-LOT-%03d-[TEST]", static_cast<int>(p + 1)),
           .remaining = product.stock_available,
           .remaining_known = true,
           .ek_price_per_gram = inventory::PricePerGram(product.vk_price_per_gram.value() / 2)});
      s.platforms[product.id].push_back({.platform = "demo-platform-nord",
                                         .online = product.online,
                                         .stock = product.stock_available,
                                         .stock_known = true,
                                         .price = product.vk_price_per_gram,
                                         .price_known = true});
    }
    // find adds nothing to the map, whereas operator[] would leave an empty list behind for a
    // product without lots.
    auto it = s.lots.find(product.id);
    if (it == s.lots.end()) continue;
    for (std::size_t l = 0; l < it->second.size(); ++l) {
      // Spreads expiries over 4 to 12 months; position 3 gets 7. The two overrides below supply a
      // lot that expired a month ago and one with a single month left.
      int months = static_cast<int>(p % 9) + 4;
      if (p == 1 && l == 0) months = -1;
      if (p == 0 && l == 1) months = 1;
      it->second[l].expiry = DateAfterMonths(t, months, zone);
    }
  }
  return s;
}

}  // namespace kalvento::integrations::shop
