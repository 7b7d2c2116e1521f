/*
 * Builds the demo products and the fixed reference instant from constants alone, so each call
 * gives equal values. Three products are written out by hand; a loop derives the rest from their
 * number, using remainders to vary kind, stock, price and flags.
 */
#include "internal/domain/demodata/catalog.h"

#include <string>

#include "internal/platform/format/format.h"

namespace kalvento::demodata {

namespace inventory = domain::inventory;

clock::Instant ReferenceTime() {
  using namespace std::chrono;
  // sys_days counts in UTC, so no local time zone shifts the hour.
  return sys_days{year{2026} / August / 15} + hours{9};
}

std::vector<inventory::CatalogProduct> Catalog() {
  std::vector<inventory::CatalogProduct> out;
  // Three written entries plus the 21 from the loop, n = 4 to 24.
  out.reserve(24);
  out.push_back({.id = "demo-product-flower",
                 .name = "Demo Blüte 22/1 [TEST]",
                 .slug = "demo-bluete-22-1",
                 .pzn = "00000001",
                 .kind = inventory::Kind::kFlower,
                 .genetics = "Sativa",
                 .thc = "22",
                 .cbd = "<1",
                 .producer = "Demo Cultivation",
                 .strain = "Demo Afina",
                 .irradiated = true,
                 .online = true,
                 .stock_available = inventory::Grams(240'000),
                 .stock_known = true,
                 .vk_price_per_gram = inventory::PricePerGram(950)});
  out.push_back({.id = "demo-product-flower-2",
                 .name = "Demo Blüte 18/1 [TEST]",
                 .slug = "demo-bluete-18-1",
                 .pzn = "00000002",
                 .kind = inventory::Kind::kFlower,
                 .genetics = "Indica",
                 .thc = "18",
                 .cbd = "<1",
                 .producer = "Demo Cultivation",
                 .strain = "Demo Nordica",
                 .online = true,
                 .stock_available = inventory::Grams(95'000),
                 .stock_known = true,
                 .vk_price_per_gram = inventory::PricePerGram(890)});
  out.push_back({.id = "demo-product-extract",
                 .name = "Demo Extrakt 10 % [TEST]",
                 .slug = "demo-extrakt-10",
                 .pzn = "00000003",
                 .kind = inventory::Kind::kExtract,
                 .thc = "10",
                 .cbd = "<1",
                 .producer = "Demo Labs",
                 .stock_available = inventory::Grams(40'000),
                 .stock_known = true,
                 .vk_price_per_gram = inventory::PricePerGram(1800)});
  static constexpr const char* kGenetics[] = {"Sativa", "Indica", "Hybrid"};
  for (int n = 4; n <= 24; ++n) {
    inventory::CatalogProduct p;
    p.id = format::Sprintf("demo-product-%03d", n);
    p.slug = p.id;
    // Eight digits that continue the written entries: n = 4 gives "00000004".
    p.pzn = format::Sprintf("0000%04d", n);
    // Stays within 16 to 29: n = 13 gives 29 and n = 14 wraps to 16.
    p.thc = std::to_string(n % 14 + 16);
    p.cbd = "<1";
    // Products 7, 14 and 21 are offline.
    p.online = n % 7 != 0;
    // Covers each extract of the loop too, since a multiple of 6 is also a multiple of 3.
    p.irradiated = n % 3 == 0;
    // Product 23 is the one that is sold out; the others grow with n, from 53'000 at n = 4 to
    // 193'000 at n = 24.
    p.stock_available = inventory::Grams(n == 23 ? 0 : 25'000 + 7'000 * n);
    p.stock_known = true;
    // 6, 12, 18 and 24 become extracts, whose genetics and strain stay unset. Product 6 is priced
    // at 1400 + 31 * 6 = 1586.
    if (n % 6 == 0) {
      p.kind = inventory::Kind::kExtract;
      p.name = format::Sprintf("Demo Extrakt Auswahl %02d [TEST]", n);
      p.producer = "Demo Labs";
      p.vk_price_per_gram = inventory::PricePerGram(1400 + 31 * n);
    } else {
      p.kind = inventory::Kind::kFlower;
      p.name = format::Sprintf("Demo Blüte Auswahl %02d [TEST]", n);
      // n = 4 leaves remainder 1 and gives "Indica".
      p.genetics = kGenetics[n % 3];
      p.strain = format::Sprintf("Demo Sorte %02d", n);
      p.producer = "Demo Cultivation";
      p.vk_price_per_gram = inventory::PricePerGram(650 + 23 * n);
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace kalvento::demodata
