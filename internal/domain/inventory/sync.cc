// The synchronisations of the local catalogue: shop catalogue entries and
// order lines merged by product key, goods-management rows matched by PZN
// digits and folded name.

#include <unordered_map>
#include <utility>

#include "internal/domain/inventory/identity.h"
#include "internal/domain/inventory/local_catalogue.h"
#include "internal/domain/inventory/text.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::inventory {
namespace {

errs::Error SyncTenantFault(const tenant::ID& tenant) {
  auto valid = tenant.Validate();
  if (valid) return {};
  return apperr::New("tenant.unknown").Wrap(valid.error());
}

// Positions of records by a text; the first record keeps a shared text.
class FirstIndex {
 public:
  void Add(const std::string& text, std::size_t pos) {
    if (!text.empty()) positions_.try_emplace(text, pos);
  }
  std::optional<std::size_t> Find(const std::string& text) const {
    if (text.empty()) return std::nullopt;
    const auto it = positions_.find(text);
    if (it == positions_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::unordered_map<std::string, std::size_t> positions_;
};

}  // namespace

errs::Result<bool> LocalCatalogue::Merge(const ctx::Context& ctx, const tenant::ID& tenant,
                                         const std::function<Product(Product)>& step,
                                         const Product& fresh) const {
  // The step applies to the record as read and is written only over that
  // version; a record that appeared meanwhile is not overwritten by a
  // fresh one either.
  auto merged = repo_->Modify(ctx, tenant, fresh.key, [&](Product stored) -> errs::Result<Product> {
    return step(std::move(stored));
  });
  if (merged) return false;
  if (!apperr::HasCode(merged.error(), "resource.not_found")) {
    if (apperr::From(merged.error())) return errs::Fail(merged.error());
    return errs::Fail(apperr::Internal(merged.error()));
  }
  KV_TRY(repo_->Create(ctx, tenant, fresh));
  return true;
}

template <class Input, class Build, class Apply>
SyncResult LocalCatalogue::SyncByKey(const ctx::Context& ctx, const tenant::ID& tenant,
                                     std::span<const Input> inputs, clock::Instant now, Build build,
                                     Apply apply) const {
  if (errs::Error err = SyncTenantFault(tenant)) return {{}, err};
  SyncCounts counts;
  for (const Input& input : inputs) {
    ++counts.scanned;
    errs::Result<Product> fresh = build(input, now);
    if (!fresh) {
      ++counts.skipped;
      continue;
    }
    auto created = Merge(
        ctx, tenant, [&](Product stored) { return apply(std::move(stored), input, now); }, *fresh);
    if (!created) return {counts, created.error()};
    ++(*created ? counts.created : counts.updated);
  }
  return {counts, {}};
}

SyncResult LocalCatalogue::SyncCatalog(const ctx::Context& ctx, const tenant::ID& tenant,
                                       std::span<const CatalogProduct> entries,
                                       clock::Instant now) const {
  return SyncByKey(ctx, tenant, entries, now, NewProductFromCatalogEntry, ApplyCatalogEntry);
}

SyncResult LocalCatalogue::SyncOrderItems(const ctx::Context& ctx, const tenant::ID& tenant,
                                          std::span<const OrderItemFields> items,
                                          clock::Instant now) const {
  return SyncByKey(ctx, tenant, items, now, NewProductFromOrderItem, ApplyOrderItem);
}

SyncResult LocalCatalogue::SyncGoodsManagement(const ctx::Context& ctx, const tenant::ID& tenant,
                                               std::span<const GoodsManagementRow> rows,
                                               clock::Instant now) const {
  if (errs::Error err = SyncTenantFault(tenant)) return {{}, err};
  if (rows.empty()) return {};
  auto all = repo_->All(ctx, tenant);
  if (!all) return {{}, all.error()};
  const GoodsManagementSync sync = SyncFromGoodsManagement(*all, rows, now);
  for (const auto* list : {&sync.created, &sync.updated}) {
    for (const Product& p : *list) {
      if (auto saved = repo_->Save(ctx, tenant, p); !saved) return {{}, saved.error()};
    }
  }
  SyncCounts counts;
  counts.scanned = static_cast<int>(rows.size());
  counts.created = static_cast<int>(sync.created.size());
  counts.updated = static_cast<int>(sync.updated.size());
  counts.skipped = counts.scanned - counts.created - counts.updated;
  return {counts, {}};
}

GoodsManagementSync SyncFromGoodsManagement(std::span<const Product> products,
                                            std::span<const GoodsManagementRow> rows,
                                            clock::Instant now) {
  std::vector<Product> work(products.begin(), products.end());
  FirstIndex by_pzn;
  FirstIndex by_name;
  const auto index = [&](std::size_t pos) {
    by_pzn.Add(NormPZN(work[pos].pzn), pos);
    by_name.Add(NormalizedName(work[pos].name), pos);
  };
  for (std::size_t i = 0; i < work.size(); ++i) index(i);

  GoodsManagementSync out;
  for (const GoodsManagementRow& row : rows) {
    const std::string pzn = NormPZN(row.pzn);
    const std::string name = NormalizedName(row.name);
    if (pzn.empty() && name.empty()) continue;
    std::optional<std::size_t> at = by_pzn.Find(pzn);
    if (!at) at = by_name.Find(name);
    if (at) {
      work[*at] = ApplyGoodsManagementRow(std::move(work[*at]), row, now);
      index(*at);
      out.updated.push_back(work[*at]);
      continue;
    }
    // Without PZN digits and id every such row would share the key
    // "goods-management-" and overwrite the others: it names no product.
    if (pzn.empty() && Blank(row.id)) continue;
    work.push_back(NewFromGoodsManagementRow(row, pzn, now));
    index(work.size() - 1);
    out.created.push_back(work.back());
  }
  return out;
}

}  // namespace kalvento::domain::inventory
