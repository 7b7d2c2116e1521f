/*
 * Decides whether a prescription can be served from one catalogue index. EvaluateAvailability
 * first validates the lines and sums them per matched product, then checks each sum against stock
 * less the reservations it is given. It only reads those reservations, so a caller passes an
 * accepted result's allocations to Reserve before evaluating the next prescription. EvaluateItem
 * judges one line alone, without reservations or the other lines, so two lines can each pass
 * although together they exceed the stock.
 */
#include "internal/domain/prescriptions/availability.h"

#include "internal/domain/prescriptions/text.h"

namespace kalvento::domain::prescriptions {
namespace {

Availability Refuse(std::string_view reason) {
  return {.ok = false, .reason = reason, .allocations = {}};
}

// A readable, non-negative available stock.
errs::Result<Weight> AvailableStock(const CatalogProduct& row) {
  KV_ASSIGN_OR_RETURN(const Weight w, row.stock_available.Weight());
  if (w < Weight(0)) return errs::Fail(errs::Errorf("%w: negative stock", kErrInvalidQuantity));
  return w;
}

}  // namespace

void Reserve(Reservations& reservations, const std::vector<Allocation>& allocations) {
  for (const Allocation& a : allocations) {
    // A product not held yet starts at zero through operator[], so first and repeated allocations
    // take the same path.
    Weight& held = reservations[a.catalog_id];
    held = Weight(held.Milligrams() + a.quantity.Milligrams());
  }
}

Availability EvaluateAvailability(const Index& index, const Reservations& reservations,
                                  bool token_matching, const Prescription& prescription) {
  if (BoundedIdentity(prescription.id).empty() || !prescription.status.IsNew()) {
    return Refuse(kReasonPrescriptionInvalid);
  }
  if (prescription.products.empty()) return Refuse(kReasonPrescriptionEmpty);
  if (prescription.products.size() > kMaxLines || index.rows().empty()) {
    return Refuse(kReasonPrescriptionInvalid);
  }
  // Ordered by id, so the stock checks run in ascending byte order.
  std::map<std::string, Weight> requested;
  for (const Item& item : prescription.products) {
    auto w = item.quantity.Weight();
    if (!w || *w < Weight(1) || *w > kMaxLineWeight) return Refuse(kReasonPrescriptionInvalid);
    const MatchResult m = index.Match(item, token_matching);
    if (!m.ok()) return Refuse(m.reason.String());
    Weight& total = requested[m.catalog_id];
    total = Weight(total.Milligrams() + w->Milligrams());
    // Tested after each addition: lines of 600 g and 500 g fail at the second, where the total
    // reaches 1,100,000 mg.
    if (total > kMaxLineWeight) return Refuse(kReasonPrescriptionInvalid);
  }
  Availability out{.ok = true, .reason = kReasonAccepted, .allocations = {}};
  // Stock is compared only once the totals are complete; two lines of 6 g against 10 g must fail
  // at 12 g, though each would fit alone.
  for (const auto& [id, total] : requested) {
    const CatalogProduct* row = index.Row(id);
    if (row == nullptr) return Refuse(kReasonProductUnmatched);
    if (!row->online) return Refuse(kReasonProductOffline);
    auto available = AvailableStock(*row);
    if (!available) return Refuse(kReasonCatalogInvalid);
    auto reserved = reservations.find(id);
    const std::int64_t held = reserved == reservations.end() ? 0 : reserved->second.Milligrams();
    // With 10,000 mg in stock and 6,000 held, 4,000 remain: a total of 4 g passes and 5 g is
    // refused.
    if (available->Milligrams() - held < total.Milligrams()) {
      return Refuse(kReasonStockInsufficient);
    }
    out.allocations.push_back({.catalog_id = id, .quantity = total});
  }
  return out;
}

ItemVerdict EvaluateItem(const Item& item, std::size_t position, bool token_matching,
                         const Index& index) {
  ItemVerdict v{.position = static_cast<std::int64_t>(position), .name = item.name};
  // Returns a copy of the verdict as filled in so far, so a refused line still shows whatever was
  // known by then, such as the matched id and the requested amount.
  auto fail = [&](std::string_view reason) {
    v.reason = reason;
    return v;
  };
  Weight requested;
  // An absent quantity stays a request of zero here, whereas EvaluateAvailability refuses it.
  if (item.quantity.present) {
    auto w = item.quantity.Weight();
    if (!w || *w > kMaxLineWeight) return fail(kReasonPrescriptionInvalid);
    requested = *w;
  }
  v.requested = requested;
  const MatchResult m = index.Match(item, token_matching);
  if (!m.ok()) return fail(m.reason.String());
  v.catalog_id = m.catalog_id;
  const CatalogProduct* row = index.Row(m.catalog_id);
  if (row == nullptr) return fail(kReasonProductUnmatched);
  if (!row->online) return fail(kReasonProductOffline);
  auto available = AvailableStock(*row);
  if (!available) return fail(kReasonCatalogInvalid);
  v.available = *available;
  // The second test matters for a request of zero, which empty stock would otherwise cover.
  if (*available < requested || *available < Weight(1)) return fail(kReasonStockInsufficient);
  v.ok = true;
  v.reason = kReasonAccepted;
  return v;
}

std::vector<ItemVerdict> EvaluateItems(const std::vector<Item>& items, bool token_matching,
                                       const Index& index) {
  std::vector<ItemVerdict> out;
  for (std::size_t i = 0; i < items.size() && i < kMaxLines; ++i) {
    out.push_back(EvaluateItem(items[i], i, token_matching, index));
  }
  return out;
}

}  // namespace kalvento::domain::prescriptions
