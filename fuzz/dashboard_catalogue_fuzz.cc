// The dashboard's catalogue rows as the catalogue reads them: any category,
// name, quantity and purchase price text maps to a product of kind flower
// or extract, with stock only where the quantity reads as a weight and a
// purchase price that is 0 or a positive price within range; pages that
// disagree on their count or fetch time, or run past the bounds, are refused
// as a whole.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "internal/domain/inventory/quantity.h"
#include "internal/integrations/filling/catalogue.h"

namespace kalvento::fuzz {
namespace {

namespace inventory = domain::inventory;
namespace rx = domain::prescriptions;
using integrations::filling::DashboardCatalogue;
using integrations::filling::InventoryProductFromDashboard;

rx::CatalogProduct RowOf(Input& in) {
  rx::CatalogProduct row;
  row.id = std::string(in.Text(16));
  row.category = std::string(in.Text(32));
  row.name = std::string(in.Text(64));
  row.online = in.Bool();
  row.stock_available = {.raw = std::string(in.Text(16)), .present = in.Bool()};
  row.stock_total = {.raw = std::string(in.Text(16)), .present = in.Bool()};
  row.purchase_price = std::string(in.Text(32));
  return row;
}

void Row(const rx::CatalogProduct& row) {
  const inventory::CatalogProduct p = InventoryProductFromDashboard(row);
  KV_FUZZ_CHECK(p.kind == inventory::Kind::kFlower || p.kind == inventory::Kind::kExtract,
                row.name);
  KV_FUZZ_CHECK(p.availability_code == (row.online ? 1 : 0), row.name);
  const std::int64_t cents = p.ek_price_per_gram.value();
  KV_FUZZ_CHECK(cents >= 0 && cents <= inventory::kMaxCentsPerGram, row.purchase_price);
  KV_FUZZ_CHECK(p.stock_known == (row.stock_available.present && row.stock_available.Weight()),
                row.stock_available.raw);
  KV_FUZZ_CHECK(p.stock_known || p.stock_available.value() == 0, row.stock_available.raw);
  KV_FUZZ_CHECK(p.stock_free == p.stock_available && p.stock_free_known == p.stock_known,
                row.stock_available.raw);
}

void Pages(Input& in) {
  std::vector<rx::CatalogPage> pages;
  const int count = in.Byte() % 8;
  for (int i = 0; i < count; ++i) {
    rx::CatalogPage page;
    page.page_count = static_cast<int>(in.Byte()) - 100;
    page.fetched_at = clock::Instant(std::chrono::seconds(in.Byte() % 3));
    const int rows = in.Byte();
    for (int r = 0; r < rows; ++r) page.rows.push_back(rx::CatalogProduct{.id = "r"});
    pages.push_back(std::move(page));
  }
  DashboardCatalogue catalogue(
      [&pages](const ctx::Context&, const tenant::ID&,
               const rx::PageRequest& request) -> errs::Result<rx::CatalogPage> {
        const auto at = static_cast<std::size_t>(request.page - 1);
        if (at >= pages.size()) return errs::Fail(errs::New("no such page"));
        return pages[at];
      });
  auto read = catalogue.ReadRows(ctx::Background(), tenant::MustParse("nord"));
  if (!read) return;
  KV_FUZZ_CHECK(!pages.empty(), "");
  const int first = pages.front().page_count;
  KV_FUZZ_CHECK(first >= 1 && first <= integrations::filling::kDashboardCatalogueMaxPages,
                std::to_string(first));
  KV_FUZZ_CHECK(read->products.size() <= integrations::filling::kDashboardCatalogueMaxRows,
                std::to_string(read->products.size()));
  std::size_t total = 0;
  for (int i = 0; i < first; ++i) {
    KV_FUZZ_CHECK(pages[static_cast<std::size_t>(i)].page_count == first, std::to_string(i));
    KV_FUZZ_CHECK(pages[static_cast<std::size_t>(i)].fetched_at == read->fetched_at,
                  std::to_string(i));
    total += pages[static_cast<std::size_t>(i)].rows.size();
  }
  KV_FUZZ_CHECK(total == read->products.size(), std::to_string(total));
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input rows(data, size);
  fuzz::Row(fuzz::RowOf(rows));
  fuzz::Input pages(data, size);
  fuzz::Pages(pages);
  return 0;
}
