#include "internal/domain/inventory/local_catalogue.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "internal/domain/inventory/identity.h"
#include "internal/domain/inventory/text.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::inventory {
namespace {

errs::Result<void> CheckTenant(const tenant::ID& tenant) {
  auto valid = tenant.Validate();
  if (!valid) return errs::Fail(apperr::New("tenant.unknown").Wrap(valid.error()));
  return {};
}

bool IsNotFound(const errs::Error& err) { return apperr::HasCode(err, "resource.not_found"); }

}  // namespace

LocalCatalogue::LocalCatalogue(std::shared_ptr<ProductRepository> repo) : repo_(std::move(repo)) {}

errs::Result<std::vector<Product>> LocalCatalogue::All(const ctx::Context& ctx,
                                                       const tenant::ID& tenant) const {
  KV_TRY(CheckTenant(tenant));
  return repo_->All(ctx, tenant);
}

errs::Result<std::shared_ptr<const std::vector<Product>>> LocalCatalogue::Shared(
    const ctx::Context& ctx, const tenant::ID& tenant) const {
  KV_TRY(CheckTenant(tenant));
  return repo_->Shared(ctx, tenant);
}

errs::Result<Product> LocalCatalogue::Fetch(const ctx::Context& ctx, const tenant::ID& tenant,
                                            std::string_view key) const {
  auto got = repo_->Get(ctx, tenant, key);
  if (!got && !IsNotFound(got.error())) return errs::Fail(apperr::Internal(got.error()));
  return got;
}

errs::Result<Product> LocalCatalogue::Get(const ctx::Context& ctx, const tenant::ID& tenant,
                                          std::string_view key) const {
  KV_TRY(CheckTenant(tenant));
  return Fetch(ctx, tenant, key);
}

errs::Result<Product> LocalCatalogue::ByPZN(const ctx::Context& ctx, const tenant::ID& tenant,
                                            std::string_view pzn) const {
  KV_ASSIGN_OR_RETURN(const std::vector<Product> all, All(ctx, tenant));
  return FindByPZN(all, pzn);
}

errs::Result<CatalogueSummary> LocalCatalogue::Summary(const ctx::Context& ctx,
                                                       const tenant::ID& tenant) const {
  KV_ASSIGN_OR_RETURN(const std::vector<Product> all, All(ctx, tenant));
  return SummarizeProducts(all);
}

errs::Result<std::vector<std::string>> LocalCatalogue::ManufacturerOptions(
    const ctx::Context& ctx, const tenant::ID& tenant) const {
  KV_ASSIGN_OR_RETURN(const std::vector<Product> all, All(ctx, tenant));
  return inventory::ManufacturerOptions(all);
}

errs::Result<Product> LocalCatalogue::CreateManual(const ctx::Context& ctx,
                                                   const tenant::ID& tenant,
                                                   const ManualProductInput& input,
                                                   clock::Instant now) const {
  KV_TRY(CheckTenant(tenant));
  KV_ASSIGN_OR_RETURN(Product product, NewManualProduct(input, now));
  auto existing = repo_->Get(ctx, tenant, product.key);
  if (existing) {
    return errs::Fail(apperr::New("resource.conflict")
                          .WithParams(apperr::MustParams({{"product", product.key}})));
  }
  if (!IsNotFound(existing.error())) return errs::Fail(apperr::Internal(existing.error()));
  // Create-only: of two creations of one key racing past the test above,
  // exactly one is written.
  KV_TRY(repo_->Create(ctx, tenant, product));
  return product;
}

errs::Result<Product> LocalCatalogue::UpdateLocal(const ctx::Context& ctx, const tenant::ID& tenant,
                                                  std::string_view key,
                                                  const LocalEnrichment& enrichment,
                                                  clock::Instant now) const {
  KV_TRY(CheckTenant(tenant));
  if (!enrichment.Stated()) return Fetch(ctx, tenant, key);
  // Written only over the version the enrichment was applied to: two
  // editors at once never overwrite each other unnoticed.
  auto enriched = repo_->Modify(ctx, tenant, key, [&](Product stored) {
    return ApplyLocalEnrichment(std::move(stored), enrichment, now);
  });
  if (!enriched && !apperr::From(enriched.error())) {
    return errs::Fail(apperr::Internal(enriched.error()));
  }
  return enriched;
}

errs::Result<void> LocalCatalogue::Remove(const ctx::Context& ctx, const tenant::ID& tenant,
                                          std::string_view key) const {
  KV_TRY(CheckTenant(tenant));
  return repo_->Delete(ctx, tenant, key);
}

errs::Result<Product> FindByPZN(std::span<const Product> products, std::string_view pzn) {
  const std::string digits = NormPZN(pzn);
  if (digits.empty()) return errs::Fail(apperr::New("resource.not_found"));
  const Product* found = nullptr;
  int matches = 0;
  for (const Product& p : products) {
    if (NormPZN(p.pzn) != digits) continue;
    if (++matches == 1) found = &p;
  }
  if (matches == 0) return errs::Fail(apperr::New("resource.not_found"));
  if (matches > 1) {
    return errs::Fail(apperr::New("inventory.product_ambiguous")
                          .WithParams(apperr::MustParams({{"pzn", digits}})));
  }
  return *found;
}

CatalogueSummary SummarizeProducts(std::span<const Product> products) {
  CatalogueSummary s;
  double sum = 0;
  for (const Product& p : products) {
    ++s.products;
    if (p.active) ++s.active;
    if (const MarginResult m = MarginOf(p); m.ok) {
      ++s.priced;
      sum += m.margin.percent;
    }
  }
  if (s.priced > 0) {
    s.average_margin_percent = RoundJS(2, sum / s.priced);
    s.average_margin_known = true;
  }
  return s;
}

std::vector<std::string> ManufacturerOptions(std::span<const Product> products) {
  std::vector<std::string> options;
  std::unordered_set<std::string> seen;
  for (const Product& p : products) {
    for (const std::string* text : {&p.producer, &p.manufacturer, &p.supplier}) {
      std::string t(Trim(*text));
      if (t.empty() || !seen.insert(t).second) continue;
      options.push_back(std::move(t));
    }
  }
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(options.size());
  for (std::string& o : options) keyed.emplace_back(GermanSortKey(o), std::move(o));
  std::stable_sort(keyed.begin(), keyed.end());
  options.clear();
  for (auto& [key, text] : keyed) options.push_back(std::move(text));
  return options;
}

void SortProducts(std::vector<Product>& products) {
  std::vector<std::pair<std::string, std::size_t>> keyed;
  keyed.reserve(products.size());
  for (std::size_t i = 0; i < products.size(); ++i) {
    keyed.emplace_back(GermanSortKey(products[i].name), i);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    const Product& pa = products[a.second];
    const Product& pb = products[b.second];
    if (pa.name == pb.name) return pa.key < pb.key;
    return pa.name < pb.name;
  });
  std::vector<Product> sorted;
  sorted.reserve(products.size());
  for (const auto& k : keyed) sorted.push_back(std::move(products[k.second]));
  products = std::move(sorted);
}

}  // namespace kalvento::domain::inventory
