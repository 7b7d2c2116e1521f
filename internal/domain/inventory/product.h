#pragma once

// The pharmacy's own record of a product, assembled from a shop catalogue
// entry, an order line, a goods-management row or a manual entry, and
// enriched with what only the pharmacy knows. Records are values: every
// operation returns a new one. The merges never touch the pharmacy's own
// data (purchase price, manufacturer, supplier, notes, active).

#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/inventory/catalog.h"
#include "internal/domain/inventory/kind.h"
#include "internal/domain/inventory/quantity.h"
#include "internal/domain/inventory/stock_write.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::inventory {

// Which source created a record.
enum class Source : int {
  kUndeclared = 0,
  kShop = 1,
  kGoodsManagement = 2,
  kManual = 3,
};

// "undeclared", "shop", "goods_management", "manual"; any other value is
// "undeclared".
std::string_view String(Source source);

struct Product {
  // Identity within the pharmacy; the document id in the store.
  std::string key{};
  std::string name{};
  std::string slug{};
  Kind kind = Kind::kUndeclared;
  std::string genetics{};
  std::string thc{};
  std::string cbd{};
  std::string producer{};
  std::string strain{};
  bool irradiated = false;
  Availability availability = Availability::kNotGiven;
  PricePerGram vk_price_per_gram{};
  // The catalogue identifier of the shop entry the record came from.
  std::string partner_id{};
  std::string goods_management_id{};
  // As the source wrote it, trimmed.
  std::string pzn{};
  PricePerGram ek_price_per_gram{};
  std::string manufacturer{};
  std::string supplier{};
  std::string notes{};
  bool active = true;
  Source source = Source::kUndeclared;
  clock::Instant first_seen_at{};
  clock::Instant updated_at{};

  friend bool operator==(const Product&, const Product&) = default;
};

// One product line of an order.
struct OrderItemFields {
  std::string name{};
  std::string slug{};
  // The line's declared product type.
  std::string type{};
  std::string pzn{};
  std::string thc{};
  std::string cbd{};
  PricePerGram vk_price_per_gram{};
};

// One article of the goods-management system.
struct GoodsManagementRow {
  std::string id{};
  std::string pzn{};
  std::string name{};
  std::string category{};
};

struct ManualProductInput {
  std::string name{};
  std::string pzn{};
  std::string slug{};
  std::string genetics{};
  std::string producer{};
  std::string strain{};
  std::string thc{};
  std::string cbd{};
  std::string manufacturer{};
  std::string supplier{};
  std::string notes{};
  PricePerGram vk_price_per_gram{};
  PricePerGram ek_price_per_gram{};
  std::optional<bool> active{};
};

// What the pharmacy states about a record; an absent member leaves the
// record's value alone, a present empty text clears it.
struct LocalEnrichment {
  std::optional<std::string> pzn{};
  std::optional<PricePerGram> ek_price_per_gram{};
  std::optional<std::string> manufacturer{};
  std::optional<std::string> supplier{};
  std::optional<std::string> notes{};
  std::optional<bool> active{};

  // Whether any member is present.
  bool Stated() const;
};

// Keyed by slug, else by the name's words. validation.required on field
// "name" when neither gives a key.
errs::Result<Product> NewProductFromCatalogEntry(const CatalogProduct& entry, clock::Instant now);
// Keyed by PZN as written, else slug, else name.
errs::Result<Product> NewProductFromOrderItem(const OrderItemFields& item, clock::Instant now);
// Keyed like an order line; the kind follows from the name. A price below 0
// or above 100,000.00 euros per gram is refused with validation.out_of_range
// on its field.
errs::Result<Product> NewManualProduct(const ManualProductInput& input, clock::Instant now);
// Keyed by the PZN digits (pzn, already normalised), else
// "goods-management-" and the row's id. Cannot fail.
Product NewFromGoodsManagementRow(const GoodsManagementRow& row, std::string_view pzn,
                                  clock::Instant now);

Product ApplyCatalogEntry(Product product, const CatalogProduct& entry, clock::Instant now);
Product ApplyOrderItem(Product product, const OrderItemFields& item, clock::Instant now);
Product ApplyGoodsManagementRow(Product product, const GoodsManagementRow& row, clock::Instant now);

// A declared kind stays when no kind text is given at all; otherwise KindOf
// decides from the texts and the record's name.
Kind Classified(const Product& product, std::string_view t1, std::string_view t2,
                std::string_view t3);

// Applies the present members. A purchase price below 0 or above 100,000.00
// euros per gram gives validation.out_of_range on "ekPricePerGram" and
// nothing is applied. Nothing present returns the record unchanged.
errs::Result<Product> ApplyLocalEnrichment(Product product, const LocalEnrichment& enrichment,
                                           clock::Instant now);

// MarginOf the record's sale and purchase prices.
MarginResult MarginOf(const Product& product);

}  // namespace kalvento::domain::inventory
