#include "internal/domain/inventory/product.h"

#include <utility>

#include "internal/domain/inventory/identity.h"
#include "internal/domain/inventory/text.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/enumtable/enumtable.h"

namespace kalvento::domain::inventory {
namespace {

apperr::Field WireField(std::string_view name) {
  std::optional<apperr::Field> field = apperr::FieldByName(name);
  if (!field)
    throw errs::Panic("inventory: wire field " + std::string(name) + " is not registered");
  return *field;
}

errs::Error NameRequired() {
  return apperr::New("validation.required").WithParams(apperr::WithField(WireField("name"), {}));
}

// Prices per gram that the pharmacy states must lie within 0 to 100,000.00
// euros; the parameters name the bounds in euros.
errs::Result<void> CheckPrice(PricePerGram price, std::string_view field) {
  if (price.value() >= 0 && price.value() <= kMaxCentsPerGram) return {};
  return errs::Fail(apperr::New("validation.out_of_range")
                        .WithParams(apperr::WithField(
                            WireField(field), apperr::MustParams({{"min", 0}, {"max", 100000}}))));
}

void SetIfGiven(std::string& field, std::string_view source) {
  if (std::string_view t = Trim(source); !t.empty()) field = std::string(t);
}

void FillIfEmpty(std::string& field, std::string_view source) {
  if (field.empty()) field = std::string(Trim(source));
}

Product Fresh(std::string key, Source source, clock::Instant now) {
  Product p;
  p.key = std::move(key);
  p.source = source;
  p.first_seen_at = now;
  p.updated_at = now;
  return p;
}

constexpr auto kSources = enumtable::Of<Source>({
    {Source::kUndeclared, "undeclared"},
    {Source::kShop, "shop"},
    {Source::kGoodsManagement, "goods_management"},
    {Source::kManual, "manual"},
});

}  // namespace

std::string_view String(Source source) { return kSources.NameOr(source, "undeclared"); }

bool LocalEnrichment::Stated() const {
  return pzn || ek_price_per_gram || manufacturer || supplier || notes || active;
}

Kind Classified(const Product& product, std::string_view t1, std::string_view t2,
                std::string_view t3) {
  if (product.kind != Kind::kUndeclared && t1.empty() && t2.empty() && t3.empty()) {
    return product.kind;
  }
  return KindOf(t1, t2, t3, product.name);
}

Product ApplyCatalogEntry(Product p, const CatalogProduct& entry, clock::Instant now) {
  SetIfGiven(p.name, entry.name);
  SetIfGiven(p.slug, entry.slug);
  p.kind = entry.kind != Kind::kUndeclared ? entry.kind : Classified(p, "", "", "");
  SetIfGiven(p.genetics, entry.genetics);
  SetIfGiven(p.thc, entry.thc);
  SetIfGiven(p.cbd, entry.cbd);
  SetIfGiven(p.producer, entry.producer);
  SetIfGiven(p.strain, entry.strain);
  p.irradiated = entry.irradiated;
  p.availability = entry.online ? Availability::kAvailable : Availability::kNotAvailable;
  SetIfGiven(p.partner_id, entry.id);
  if (entry.vk_price_per_gram.value() > 0) p.vk_price_per_gram = entry.vk_price_per_gram;
  FillIfEmpty(p.pzn, entry.pzn);
  p.updated_at = now;
  return p;
}

Product ApplyOrderItem(Product p, const OrderItemFields& item, clock::Instant now) {
  SetIfGiven(p.name, item.name);
  SetIfGiven(p.slug, item.slug);
  p.kind = Classified(p, item.type, "", "");
  SetIfGiven(p.thc, item.thc);
  SetIfGiven(p.cbd, item.cbd);
  if (item.vk_price_per_gram.value() > 0) p.vk_price_per_gram = item.vk_price_per_gram;
  FillIfEmpty(p.pzn, item.pzn);
  p.updated_at = now;
  return p;
}

Product ApplyGoodsManagementRow(Product p, const GoodsManagementRow& row, clock::Instant now) {
  p.goods_management_id = std::string(Trim(row.id));
  p.kind = Classified(p, "", row.category, "");
  FillIfEmpty(p.pzn, row.pzn);
  p.updated_at = now;
  return p;
}

errs::Result<Product> NewProductFromCatalogEntry(const CatalogProduct& entry, clock::Instant now) {
  KeyResult key = ProductKey("", "", entry.slug, entry.name);
  if (!key.ok) return errs::Fail(NameRequired());
  return ApplyCatalogEntry(Fresh(std::move(key.key), Source::kShop, now), entry, now);
}

errs::Result<Product> NewProductFromOrderItem(const OrderItemFields& item, clock::Instant now) {
  KeyResult key = ProductKey(item.pzn, "", item.slug, item.name);
  if (!key.ok) return errs::Fail(NameRequired());
  return ApplyOrderItem(Fresh(std::move(key.key), Source::kShop, now), item, now);
}

errs::Result<Product> NewManualProduct(const ManualProductInput& in, clock::Instant now) {
  KeyResult key = ProductKey(in.pzn, "", in.slug, in.name);
  if (!key.ok) return errs::Fail(NameRequired());
  KV_TRY(CheckPrice(in.vk_price_per_gram, "vkPricePerGram"));
  KV_TRY(CheckPrice(in.ek_price_per_gram, "ekPricePerGram"));
  Product p = Fresh(std::move(key.key), Source::kManual, now);
  p.name = std::string(Trim(in.name));
  p.slug = std::string(Trim(in.slug));
  p.pzn = std::string(Trim(in.pzn));
  p.genetics = std::string(Trim(in.genetics));
  p.producer = std::string(Trim(in.producer));
  p.strain = std::string(Trim(in.strain));
  p.thc = std::string(Trim(in.thc));
  p.cbd = std::string(Trim(in.cbd));
  p.manufacturer = std::string(Trim(in.manufacturer));
  p.supplier = std::string(Trim(in.supplier));
  p.notes = std::string(Trim(in.notes));
  p.vk_price_per_gram = in.vk_price_per_gram;
  p.ek_price_per_gram = in.ek_price_per_gram;
  p.active = in.active.value_or(true);
  p.kind = Classified(p, "", "", "");
  return p;
}

Product NewFromGoodsManagementRow(const GoodsManagementRow& row, std::string_view pzn,
                                  clock::Instant now) {
  std::string key =
      !pzn.empty() ? std::string(pzn) : "goods-management-" + std::string(Trim(row.id));
  Product p = Fresh(std::move(key), Source::kGoodsManagement, now);
  p.name = std::string(Trim(row.name));
  p.pzn = std::string(Trim(row.pzn));
  return ApplyGoodsManagementRow(std::move(p), row, now);
}

errs::Result<Product> ApplyLocalEnrichment(Product p, const LocalEnrichment& e,
                                           clock::Instant now) {
  if (!e.Stated()) return p;
  if (e.ek_price_per_gram) {
    KV_TRY(CheckPrice(*e.ek_price_per_gram, "ekPricePerGram"));
    p.ek_price_per_gram = *e.ek_price_per_gram;
  }
  if (e.pzn) p.pzn = std::string(Trim(*e.pzn));
  if (e.manufacturer) p.manufacturer = std::string(Trim(*e.manufacturer));
  if (e.supplier) p.supplier = std::string(Trim(*e.supplier));
  if (e.notes) p.notes = std::string(Trim(*e.notes));
  if (e.active) p.active = *e.active;
  p.updated_at = now;
  return p;
}

MarginResult MarginOf(const Product& product) {
  return MarginOf(product.vk_price_per_gram, product.ek_price_per_gram);
}

}  // namespace kalvento::domain::inventory
