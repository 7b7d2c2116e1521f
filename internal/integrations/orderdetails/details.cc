/*
 * Turns shop orders into detail views and completes them in layers. ShopOrderDetails and
 * CachedOrderDetails produce the view through ViewOf; TrackingOrderDetails and ProductOrderDetails
 * each wrap another reader, call it first and then fill only what is missing. The joins between
 * items, dashboard lines and products all go through KeyOf, so both sides of a join must be
 * normalised there. A failing main source is returned as an error, while a failing dashboard or
 * product read leaves the view less complete. The coverage classes at the end are separate: they
 * read the pool's last refresh report and reshape it.
 */
#include "internal/integrations/orderdetails/details.h"

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "internal/domain/inventory/kind.h"
#include "internal/integrations/shop/adapters.h"
#include "internal/integrations/shop/lookup.h"
#include "internal/integrations/shop/surfaces.h"
#include "internal/integrations/shoppool/pool.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/enrichment/enrichment.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::orderdetails {

namespace orders = domain::orders;
namespace inventory = domain::inventory;

namespace {

// The key that joins products, catalogue rows, order lines and items: a
// kind that is flower or extract and a trimmed id that is not empty.
struct OrderProductKey {
  inventory::Kind kind = inventory::Kind::kUndeclared;
  std::string id{};
  friend bool operator==(const OrderProductKey&, const OrderProductKey&) = default;
};

}  // namespace
}  // namespace kalvento::integrations::orderdetails

// Specialised outside the project's namespace and before the first unordered container of keys,
// which needs it. It hashes the same two fields that equality compares, so equal keys always share
// a hash; a field added to the key changes equality by itself but not this hash.
template <>
struct std::hash<kalvento::integrations::orderdetails::OrderProductKey> {
  std::size_t operator()(
      const kalvento::integrations::orderdetails::OrderProductKey& k) const noexcept {
    return std::hash<std::string>()(k.id) * 31 + static_cast<std::size_t>(k.kind);
  }
};

namespace kalvento::integrations::orderdetails {
namespace {

// Gives no key rather than an empty one, so products without an id never match each other. " abc "
// as a flower becomes {flower, "abc"}; the same id as an extract is a different key. Case is kept,
// so "ABC" and "abc" do not join.
std::optional<OrderProductKey> KeyOf(inventory::Kind kind, std::string_view id) {
  const std::string_view trimmed = textfold::TrimSpace(id);
  if (trimmed.empty()) return std::nullopt;
  if (kind != inventory::Kind::kFlower && kind != inventory::Kind::kExtract) return std::nullopt;
  return OrderProductKey{kind, std::string(trimmed)};
}

// The type words are compared exactly. ViewOf writes them with inventory::String from the line's
// kind, so an item and the line it came from get the same key only while those words agree with
// these.
std::optional<OrderProductKey> ItemKey(const orders::ItemDetails& item) {
  if (item.type == "flower") return KeyOf(inventory::Kind::kFlower, item.slug);
  if (item.type == "extract") return KeyOf(inventory::Kind::kExtract, item.slug);
  return std::nullopt;
}

std::optional<OrderProductKey> LineKey(const shop::Line& line) {
  return KeyOf(line.kind, line.slug);
}

// The partner id wins and the slug stands in only when it is blank: partner "  " with slug "x1"
// gives "x1", partner "p7" with slug "x1" gives "p7".
std::optional<OrderProductKey> LocalKey(const inventory::Product& product) {
  const std::string_view partner = textfold::TrimSpace(product.partner_id);
  return KeyOf(product.kind, partner.empty() ? std::string_view(product.slug) : partner);
}

std::optional<OrderProductKey> DashboardKey(const inventory::CatalogProduct& product) {
  return KeyOf(product.kind, product.partner_product_id);
}

// The shop's unknown order as the domain's.
errs::Error Translated(const errs::Error& err) { return shop::NotFoundAsDomain(err); }

// Ignores case but does not trim. Other words, such as "PICKUP", count as not shipped, so the
// dashboard is not asked for their tracking numbers.
bool ShippedDelivery(std::string_view delivery_type) {
  const std::string upper = textfold::Upper(delivery_type);
  return upper == "EXPRESS" || upper == "EXPRESSPLUS" || upper == "DELIVERY" || upper == "STANDARD";
}

}  // namespace

}  // namespace kalvento::integrations::orderdetails

namespace kalvento::integrations::orderdetails {

namespace {

// The view of an order the caller may give up: its texts are moved when it
// is an rvalue, copied otherwise.
template <class O>
orders::Details ViewOf(O&& order) {
  // The constness of the order decides: a const order hands out const references, which the view
  // copies, and a non-const one hands out rvalues, which the view moves from. decltype(auto) keeps
  // these as references, so no extra string is made on the way. Each text may be taken only once,
  // since a moved one no longer holds its value.
  const auto take = [](auto& text) -> decltype(auto) {
    if constexpr (std::is_const_v<std::remove_reference_t<O>>) {
      return static_cast<const std::string&>(text);
    } else {
      return std::move(text);
    }
  };
  orders::Details view;
  view.shipments.reserve(order.shipments.size());
  for (auto& s : order.shipments) {
    view.shipments.push_back(
        orders::ShipmentDetails{.tracking = take(s.tracking), .carrier = take(s.carrier)});
  }
  view.shipments_known = order.shipments_known;
  view.order_number = take(order.number);
  view.created_at = order.created_at;
  view.reservation_status = take(order.status);
  view.payment_status = take(order.payment);
  view.payment_attribute = take(order.payment_attribute);
  view.prescription_status = take(order.prescription);
  // Only whether a document exists goes into the view; its id stays behind.
  view.prescription_available = !order.prescription_doc_id.empty();
  view.delivery_type = take(order.delivery_type);
  view.carrier = order.carrier.Raw();
  view.customer_message = take(order.customer_message);
  view.internal_notes = take(order.internal_notes);
  auto& c = order.customer;
  view.customer = orders::CustomerDetails{.first_name = take(c.first_name),
                                          .last_name = take(c.last_name),
                                          .email = take(c.email),
                                          .phone_number = take(c.phone),
                                          .street = take(c.street),
                                          .street_add = take(c.street_add),
                                          .postal_code = take(c.postal_code),
                                          .city = take(c.city),
                                          .country = take(c.country)};
  auto& d = order.delivery;
  view.delivery_address = orders::AddressDetails{.name = take(d.name),
                                                 .street = take(d.street),
                                                 .street_add = take(d.street_add),
                                                 .postal_code = take(d.postal_code),
                                                 .city = take(d.city),
                                                 .country = take(d.country),
                                                 .phone_number = take(d.phone),
                                                 .email = take(d.email)};
  view.items.reserve(order.lines.size());
  for (auto& line : order.lines) {
    orders::ItemDetails item{.name = take(line.name),
                             .slug = take(line.slug),
                             .pzn = take(line.pzn),
                             .type = std::string(inventory::String(line.kind)),
                             .amount = std::nullopt,
                             .price_per_gram = std::nullopt};
    // An unset amount or price stays empty and does not become 0. TrackingOrderDetails depends on
    // this: an empty price means missing and may be filled, while a price of 0 is known and kept.
    if (line.amount.IsSet()) item.amount = line.amount.Value();
    if (line.price_per_gram.IsSet()) item.price_per_gram = line.price_per_gram.Value();
    view.items.push_back(std::move(item));
  }
  return view;
}

}  // namespace

orders::Details OrderDetailViewOf(const shop::Order& order) { return ViewOf(order); }

orders::Details OrderDetailViewOf(shop::Order&& order) { return ViewOf(std::move(order)); }

// Reads through the adapters bound to the pharmacy, which stay held in binding for the length of
// the call. An adapter set without an authoritative reader is reported as unavailable, not as an
// unknown order.
errs::Result<orders::Details> ShopOrderDetails::OrderDetails(const ctx::Context& c,
                                                             const tenant::ID& pharmacy,
                                                             const orders::OrderNumber& number) {
  KV_ASSIGN_OR_RETURN(const shoppool::ShopBinding binding, pool_->BoundAdapters(c, pharmacy));
  const std::unique_ptr<shop::AuthoritativeReader> reader = binding.adapters->Authoritative();
  if (!reader) return errs::Fail(apperr::New("internal.unavailable"));
  auto order = reader->Details(c, pharmacy, number.String());
  if (!order) return errs::Fail(Translated(order.error()));
  // Dereferencing the moved result gives an rvalue, which selects the overload that moves the
  // texts out of the order.
  return OrderDetailViewOf(*std::move(order));
}

// Errors of the lookup itself are passed on as they are, without the translation OrderDetails
// applies.
errs::Result<orders::LookupResult> ShopOrderDetails::LookupOrders(const ctx::Context& c,
                                                                  const tenant::ID& pharmacy,
                                                                  std::string_view text) {
  KV_ASSIGN_OR_RETURN(const shoppool::ShopBinding binding, pool_->BoundAdapters(c, pharmacy));
  const std::unique_ptr<shop::LocalOrderLookup> lookup = binding.adapters->Lookup();
  if (!lookup) return errs::Fail(apperr::New("data.snapshot_cold"));
  return lookup->LookupOrders(c, pharmacy, text);
}

errs::Result<orders::Details> CachedOrderDetails::OrderDetails(const ctx::Context& c,
                                                               const tenant::ID& pharmacy,
                                                               const orders::OrderNumber& number) {
  if (!local_) return errs::Fail(apperr::New("data.snapshot_cold"));
  // The view is made from the order where the source holds it, so the
  // order is not copied first.
  std::optional<orders::Details> view;
  auto visited =
      local_->VisitLocalOrder(c, pharmacy, number.String(),
                              [&](const shop::Order& order) { view = OrderDetailViewOf(order); });
  if (!visited) return errs::Fail(Translated(visited.error()));
  // Relies on a successful visit having run the callback before it returned; view is empty
  // otherwise.
  return *std::move(view);
}

// Without marks there is no stamp, which tells the caller that changes cannot be detected. The
// list mark comes before the details mark, and ProductOrderDetails appends its own version after
// them, so this order is part of what stamps are compared by.
std::optional<orders::DetailsStamp> CachedOrderDetails::DetailsStampOf(const ctx::Context& c,
                                                                       const tenant::ID& pharmacy) {
  if (!local_) return std::nullopt;
  const std::optional<shop::HeldMarks> marks = local_->HeldMarksOf(c, pharmacy);
  if (!marks) return std::nullopt;
  // Marks are never shown by two sources, so they name the source too.
  return orders::DetailsStamp{.versions = {marks->lists, marks->details}, .parts = {}};
}

// Only the source's failure is an error here. From the first complete view on, each way out
// returns that view, so a slow or broken dashboard costs detail but not the order.
errs::Result<orders::Details> TrackingOrderDetails::OrderDetails(
    const ctx::Context& c, const tenant::ID& pharmacy, const orders::OrderNumber& number) {
  if (!options_.source) return errs::Fail(apperr::New("internal.unavailable"));
  KV_ASSIGN_OR_RETURN(orders::Details view, options_.source->OrderDetails(c, pharmacy, number));
  // Shipments known to be empty are left alone; only unknown ones of a shipped order are asked
  // for.
  const bool tracking = !view.shipments_known && ShippedDelivery(view.delivery_type);
  // One item without a price is enough to ask the dashboard. An order without items counts as
  // priced.
  bool priced = true;
  for (const orders::ItemDetails& item : view.items) priced = priced && item.price_per_gram;
  if (!tracking && priced) return view;
  if (!options_.dashboard || options_.demo) return view;
  // Without a shop_mode function the dashboard is asked; with one, a failed answer counts the same
  // as the wrong mode and ends the completion.
  if (options_.shop_mode) {
    auto mode = options_.shop_mode(c, pharmacy);
    if (!mode || *mode != shop::Mode::kPartnerAPI) return view;
  }
  auto dashboard = options_.dashboard(c, pharmacy, number.String());
  // The number is compared again on the answer, so the tracking or prices of a different order are
  // never merged into this view.
  if (!dashboard || dashboard->number != number.String()) return view;

  // Shipments and their known flag are replaced together. If the dashboard does not know them
  // either, the flag stays false.
  if (tracking) {
    view.shipments.clear();
    for (const shop::OrderShipment& s : dashboard->shipments) {
      view.shipments.push_back(
          orders::ShipmentDetails{.tracking = s.tracking, .carrier = s.carrier});
    }
    view.shipments_known = dashboard->shipments_known;
  }
  // The results are written back by position below, so the join has to give one value for each
  // item in the items' order.
  const auto joined = enrichment::Join(view.items, dashboard->lines, ItemKey, LineKey,
                                       [](const orders::ItemDetails& item, const shop::Line& line) {
                                         orders::ItemDetails out = item;
                                         if (out.price_per_gram) return out;
                                         const auto [amount, amount_known] = line.amount.Get();
                                         const auto [price, price_known] =
                                             line.price_per_gram.Get();
                                         if (item.amount && amount_known && amount > 0 &&
                                             amount == *item.amount && price_known && price >= 0) {
                                           out.price_per_gram = price;
                                         }
                                         return out;
                                       });
  for (std::size_t i = 0; i < joined.size(); ++i) view.items[i] = joined[i].value;
  return view;
}

// Local products come first and keep their order, with the dashboard's additions behind them.
errs::Result<std::vector<inventory::Product>> OrderProductSources::All(
    const ctx::Context& c, const tenant::ID& pharmacy) const {
  KV_TRY(pharmacy.Validate());
  if (!local_) return errs::Fail(apperr::New("internal.unavailable"));
  KV_ASSIGN_OR_RETURN(std::vector<inventory::Product> products, local_->All(c, pharmacy));
  if (!dashboard_) return products;
  auto catalogue = dashboard_(c, pharmacy);
  if (!catalogue) return products;
  // Holds the keys of the local products only and is not extended in the loop below. Catalogue
  // products are therefore compared with the local list and not with each other.
  std::unordered_set<OrderProductKey> local;
  for (const inventory::Product& p : products) {
    if (std::optional<OrderProductKey> key = LocalKey(p)) local.insert(*key);
  }
  for (const inventory::CatalogProduct& p : *catalogue) {
    std::optional<OrderProductKey> key = DashboardKey(p);
    if (!key || local.contains(*key)) continue;
    // The id goes into partner_id, which LocalKey prefers, so the added product gets the same key
    // later that DashboardKey gave it here.
    inventory::Product added;
    added.partner_id = p.partner_product_id;
    added.kind = p.kind;
    added.pzn = p.pzn;
    products.push_back(std::move(added));
  }
  return products;
}

// Without a dashboard the catalogue's own pointer is handed through. IndexOf and the stamps
// recognise a list by that pointer, so copying the list here would make each read look like a
// change. With a dashboard every call makes a new list.
errs::Result<std::shared_ptr<const std::vector<inventory::Product>>> OrderProductSources::Shared(
    const ctx::Context& c, const tenant::ID& pharmacy) const {
  KV_TRY(pharmacy.Validate());
  if (!local_) return errs::Fail(apperr::New("internal.unavailable"));
  if (!dashboard_) return local_->Shared(c, pharmacy);
  KV_ASSIGN_OR_RETURN(std::vector<inventory::Product> all, All(c, pharmacy));
  return std::make_shared<const std::vector<inventory::Product>>(std::move(all));
}

// Holds positions, not products, so an index may only be used with the list it was built from. All
// positions of a key are kept, which is how OrderDetails sees that a key is ambiguous.
struct ProductOrderDetails::Index {
  std::unordered_map<OrderProductKey, std::vector<std::size_t>> at;
};

std::shared_ptr<const ProductOrderDetails::Index> ProductOrderDetails::IndexOf(
    const std::shared_ptr<const std::vector<inventory::Product>>& products) {
  {
    sync::MutexLock lock(mu_);
    // Compares the list's identity, not its contents. The weak pointer does not keep an old list
    // alive, and once that list is gone it locks to null and matches no live list.
    if (indexed_.lock() == products) return index_;
  }
  auto index = std::make_shared<Index>();
  for (std::size_t i = 0; i < products->size(); ++i) {
    if (std::optional<OrderProductKey> key = LocalKey((*products)[i])) {
      index->at[*std::move(key)].push_back(i);
    }
  }
  // The index is built without the lock, so readers do not wait for a walk over the catalogue. Two
  // threads may build it for the same list at once; the results are equal and the later one is
  // kept. Both fields change under one lock, so the kept index always belongs to the kept list.
  sync::MutexLock lock(mu_);
  indexed_ = products;
  index_ = index;
  // Returns the index made here, not index_, which another thread may already have replaced with
  // that of another list.
  return index;
}

errs::Result<orders::Details> ProductOrderDetails::OrderDetails(const ctx::Context& c,
                                                                const tenant::ID& pharmacy,
                                                                const orders::OrderNumber& number) {
  if (!source_) return errs::Fail(apperr::New("internal.unavailable"));
  KV_ASSIGN_OR_RETURN(orders::Details view, source_->OrderDetails(c, pharmacy, number));
  KV_TRY(pharmacy.Validate());
  if (!products_) return view;
  auto products = products_->Shared(c, pharmacy);
  // Checked before the product result: an ended request is returned as an error, and is neither
  // answered with an incomplete view nor counted as a product failure.
  if (errs::Error ended = c.Err()) return errs::Fail(ended);
  if (!products) {
    // Raises the version in later stamps, so a view returned here without product data does not
    // match a stamp taken after the failure.
    product_failures_.fetch_add(1, std::memory_order_acq_rel);
    return view;
  }
  // The join over the whole catalogue, answered from its index in place:
  // an item pairs when no other item has its key and exactly one product
  // has it; a paired item without a PZN takes the product's.
  const std::shared_ptr<const Index> index = IndexOf(*products);
  std::vector<std::optional<OrderProductKey>> keys;
  keys.reserve(view.items.size());
  for (const orders::ItemDetails& item : view.items) keys.push_back(ItemKey(item));
  for (std::size_t i = 0; i < view.items.size(); ++i) {
    if (!keys[i]) continue;
    // Counts the item itself, so 1 means unique. Two flower items with slug "a" give 2 and neither
    // is filled.
    const auto shared = std::count(keys.begin(), keys.end(), keys[i]);
    if (shared > 1) continue;
    const auto it = index->at.find(*keys[i]);
    // Two products under one key could carry different PZNs, so neither is used.
    if (it == index->at.end() || it->second.size() != 1) continue;
    orders::ItemDetails& item = view.items[i];
    // A PZN already on the item is never overwritten. The product's is trimmed and may itself be
    // empty, which leaves the item without one.
    if (textfold::TrimSpace(item.pzn).empty()) {
      item.pzn = std::string(textfold::TrimSpace((**products)[it->second.front()].pzn));
    }
  }
  return view;
}

// A stamp must change whenever the view could. It therefore adds the product list to the source's
// stamp, and gives none when the list is new on each read, since such a stamp would never match
// again.
std::optional<orders::DetailsStamp> ProductOrderDetails::DetailsStampOf(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  if (source_stamps_ == nullptr) return std::nullopt;
  std::optional<orders::DetailsStamp> stamp = source_stamps_->DetailsStampOf(c, pharmacy);
  if (!stamp || !products_) return stamp;
  if (!products_->SharesKeptList()) return std::nullopt;
  // Read before the list: a failure after it is counted in a later stamp.
  stamp->versions.push_back(product_failures_.load(std::memory_order_acquire));
  auto products = products_->Shared(c, pharmacy);
  if (!products) return std::nullopt;
  // The stamp holds the shared list itself, so while the stamp exists no other list can take its
  // address and pass for it.
  stamp->parts.push_back(*std::move(products));
  return stamp;
}

// A missing pool, adapter set, coverage reader or report all end as none, so callers cannot tell
// them apart.
std::optional<shop::OrderRefreshReport> PoolOrderCoverage::Report(
    const tenant::ID& pharmacy) const {
  if (!pool_) return std::nullopt;
  auto adapters = pool_->Adapters(pharmacy);
  if (!adapters || !*adapters) return std::nullopt;
  const std::shared_ptr<shop::OrderCoverageReader> coverage = (*adapters)->Coverage();
  if (!coverage) return std::nullopt;
  return coverage->LastOrderCoverage(pharmacy);
}

std::optional<OrderCoverageReport> PoolOrderCoverage::LastOrderCoverage(
    const tenant::ID& pharmacy) const {
  std::optional<shop::OrderRefreshReport> report = Report(pharmacy);
  if (!report) return std::nullopt;
  OrderCoverageReport out{
      .statuses = {}, .replaced = report->replaced, .salvaged = report->salvaged};
  for (const shop::OrderCoverage& entry : report->coverage) {
    out.statuses.push_back(OrderStatusCoverage{.status = std::string(entry.status.String()),
                                               .loaded = entry.loaded,
                                               .orders = entry.orders,
                                               .oldest_created_at = entry.oldest_created_at,
                                               .window_days = entry.window_days,
                                               .truncated = entry.truncated});
  }
  return out;
}

// Asks the source again rather than sharing a report with LastOrderCoverage, so the two answers
// may come from different refreshes.
std::optional<domain::refresh::ShopRefreshFacts> PoolOrderCoverage::ShopFacts(
    const tenant::ID& pharmacy) const {
  std::optional<shop::OrderRefreshReport> report = Report(pharmacy);
  if (!report) return std::nullopt;
  return domain::refresh::ShopRefreshFacts{.replaced = report->replaced,
                                           .salvaged = report->salvaged,
                                           .reuse_unproven = report->reuse_unproven};
}

// With "new" loaded at 10 orders over 30 days and "done" at 5 orders over 90, the sum is 15 orders
// and a window of 90 days. The window is the largest one, not a total.
domain::analytics::OrderCoverage SummedCoverage(const OrderCoverageReport& report) {
  domain::analytics::OrderCoverage out;
  for (const OrderStatusCoverage& status : report.statuses) {
    // An unloaded status is only named. Its other figures are skipped, so they cannot affect the
    // sums, the window or the oldest order.
    if (!status.loaded) {
      out.missing.push_back(status.status);
      continue;
    }
    out.orders += status.orders;
    if (status.truncated) out.truncated.push_back(status.status);
    out.window_days = std::max(out.window_days, status.window_days);
    // A zero instant means no oldest order is known. Without the first check it would win as the
    // earliest; without the second, the still unset result would keep real dates out.
    if (!clock::IsZero(status.oldest_created_at) &&
        (clock::IsZero(out.oldest_created_at) ||
         status.oldest_created_at < out.oldest_created_at)) {
      out.oldest_created_at = status.oldest_created_at;
    }
  }
  return out;
}

// None means there is no report at all, which differs from a summary with 0 orders.
std::optional<domain::analytics::OrderCoverage> CoverageSummary::LastOrderCoverage(
    const tenant::ID& tenant) {
  if (!coverage_) return std::nullopt;
  std::optional<OrderCoverageReport> report = coverage_->LastOrderCoverage(tenant);
  if (!report) return std::nullopt;
  return SummedCoverage(*report);
}

}  // namespace kalvento::integrations::orderdetails
