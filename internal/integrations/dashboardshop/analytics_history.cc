/*
 * Serves a pharmacy's order history for analytics, tied to the shop connection and dashboard
 * account it was read under. IdentityOf condenses both into one digest, and Resolve keeps one
 * range history per pharmacy for the current digest, building a new one when it changes. The
 * history calls back through CheckedHistoryRange, Detail and SupplementPrices, which compare the
 * digest again so that orders of two accounts do not mix. The demo pharmacy bypasses all this and
 * reads the simulated shop directly. The histories refer to their source weakly, so the source
 * must be owned by a shared_ptr.
 */
#include "internal/integrations/dashboardshop/analytics_history.h"

#include <string_view>
#include <utility>

#include "internal/domain/orders/order_number.h"
#include "internal/integrations/shoppool/pool.h"
#include "internal/integrations/telemedicine/vododedi.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/enrichment/enrichment.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::dashboardshop {

namespace foreignsnapshots = ::kalvento::integrations::foreignsnapshots;

namespace {

// Part of each identity digest: another label would give other digests, and so bind the snapshot
// stores to new identities.
constexpr std::string_view kHistoryLabel = "analytics-history";

// The caller sees the code internal.unavailable; the reason is wrapped inside as the cause.
errs::Error Unavailable(std::string_view why) {
  return apperr::New("internal.unavailable").Wrap(errs::New(std::string(why)));
}

// Kept apart from Unavailable: here the reads worked, but they belong to another identity than the
// one expected.
errs::Error Mismatch() {
  return apperr::New("order.source_mismatch")
      .Wrap(errs::New("app: the shop or dashboard account changed under the order history"));
}

// The catalogue key of a line: its kind and trimmed slug, for flower and
// extract lines with a slug only.
std::optional<std::string> LineKey(const shop::Line& line) {
  using domain::inventory::Kind;
  if (line.kind != Kind::kFlower && line.kind != Kind::kExtract) return std::nullopt;
  const std::string_view slug = textfold::TrimSpace(line.slug);
  if (slug.empty()) return std::nullopt;
  // The prefix keeps a flower and an extract with the same slug apart: slug abc gives flower:abc
  // or extract:abc.
  return std::string(line.kind == Kind::kFlower ? "flower:" : "extract:") + std::string(slug);
}

}  // namespace

// The platform's range reads for one bound history, checked against the
// identity the history was bound to before and after every read.
class CheckedHistoryRange final : public shop::RangeSource {
 public:
  CheckedHistoryRange(std::weak_ptr<AnalyticsHistorySource> source, sourceid::Digest identity)
      : source_(std::move(source)), identity_(identity) {}

  errs::Result<std::vector<shop::Order>> OrdersInRange(const ctx::Context& c,
                                                       const tenant::ID& pharmacy,
                                                       clock::Instant from,
                                                       clock::Instant to) override {
    // The lock gives shared ownership for the length of the read, so the source cannot be
    // destroyed midway.
    auto source = source_.lock();
    if (!source) return errs::Fail(Unavailable("app: the analytics history source is gone"));
    // A failed check here stops the read before any order is fetched from a changed account.
    KV_TRY(source->Matches(c, pharmacy, identity_));
    KV_ASSIGN_OR_RETURN(std::vector<shop::Order> orders,
                        source->options_.source->OrdersInRange(c, pharmacy, from, to));
    // The connection may change while the read runs. The orders could then come from either
    // account, so they are dropped and the mismatch is returned.
    KV_TRY(source->Matches(c, pharmacy, identity_));
    return orders;
  }

 private:
  // Weak: the source owns the histories that own this range.
  const std::weak_ptr<AnalyticsHistorySource> source_;
  // Fixed at construction. After a change this range keeps failing, and a new history with a new
  // range takes over.
  const sourceid::Digest identity_;
};

// Checks the options in order and names the first one missing. The optional interim reader is not
// checked. The caller must move the result into a shared_ptr before asking for a history: under a
// unique_ptr weak_from_this stays empty, and the history's callbacks would report the source as
// gone.
errs::Result<std::unique_ptr<AnalyticsHistorySource>> NewAnalyticsHistorySource(
    HistorySourceOptions options) {
  const auto missing = [](std::string_view what) {
    return errs::Fail(errs::New("app: the analytics history source needs " + std::string(what)));
  };
  if (!options.source) return missing("a shop range source");
  if (!options.pool) return missing("the shop pool");
  if (!options.credentials) return missing("a dashboard credential source");
  if (!options.snapshots) return missing("a snapshot store");
  if (!options.now) return missing("a clock");
  if (options.location == nullptr) return missing("the pharmacy's zone");
  if (!options.scope.Valid()) return missing("a source scope");
  return std::unique_ptr<AnalyticsHistorySource>(new AnalyticsHistorySource(std::move(options)));
}

// Reads the pool and the credentials on each call, so a change shows at the next check. The
// adapters come from the same binding as the digest, which keeps the two consistent.
errs::Result<AnalyticsHistorySource::Identity> AnalyticsHistorySource::IdentityOf(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(const shoppool::ShopBinding binding,
                      options_.pool->BoundAdapters(c, pharmacy));
  // A simulated or interim shop fails here, before the dashboard credentials are read.
  if (binding.mode != shop::Mode::kPartnerAPI) {
    return errs::Fail(Unavailable("app: the order history needs the shop's partner API"));
  }
  KV_ASSIGN_OR_RETURN(const telemedicine::Credentials creds,
                      options_.credentials->TelemedicineCredentials(c, pharmacy));
  const std::string shop = binding.identity.String();
  // Host, email and password all count: a new password alone gives a new digest and with it a new
  // history.
  return Identity{.digest = options_.scope.Sum(kHistoryLabel, shop, creds.host, creds.email,
                                               creds.password.Bytes()),
                  .adapters = binding.adapters};
}

// Succeeds only if the identity computed now equals the given one. Failures to read the identity
// are returned as they are and do not turn into a mismatch.
errs::Result<void> AnalyticsHistorySource::Matches(const ctx::Context& c,
                                                   const tenant::ID& pharmacy,
                                                   const sourceid::Digest& digest) {
  KV_ASSIGN_OR_RETURN(const Identity now, IdentityOf(c, pharmacy));
  if (now.digest != digest) return errs::Fail(Mismatch());
  return {};
}

errs::Result<std::shared_ptr<shop::RangeSource>> AnalyticsHistorySource::DemoRange(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(const shoppool::ShopBinding binding,
                      options_.pool->BoundAdapters(c, pharmacy));
  std::shared_ptr<shop::RangeSource> range;
  // Range may give nothing even for a simulated shop, so a single null check below covers the
  // wrong mode, missing adapters and a missing range.
  if (binding.mode == shop::Mode::kSimulated && binding.adapters) range = binding.adapters->Range();
  if (!range) {
    return errs::Fail(Unavailable("app: the demonstration's order history needs a simulated shop"));
  }
  return range;
}

// Returns the history bound to the pharmacy's current identity, creating it on first use or after
// a change. Callers ask again for each operation and do not hold on to a history.
errs::Result<std::shared_ptr<shop::RangeHistory>> AnalyticsHistorySource::Resolve(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  // Computed before the lock is taken, so slow shop or credential reads for one pharmacy do not
  // block the others.
  KV_ASSIGN_OR_RETURN(const Identity identity, IdentityOf(c, pharmacy));
  // Held from the lookup to the insertion, so two callers with the same new identity get the same
  // history and not one each.
  sync::MutexLock lock(mu_);
  if (auto it = bound_.find(pharmacy);
      it != bound_.end() && it->second.identity == identity.digest) {
    return it->second.history;
  }
  // Weak for the same reason as in CheckedHistoryRange: this object owns the histories through
  // bound_, and a strong reference in their callbacks would form a cycle that is never freed.
  const std::weak_ptr<AnalyticsHistorySource> self = weak_from_this();
  const sourceid::Digest digest = identity.digest;
  // The detail callback keeps its own shared reference, so the raw pointer it hands to Detail
  // stays valid for as long as the history lives.
  const std::shared_ptr<shop::Adapters> adapters = identity.adapters;
  KV_ASSIGN_OR_RETURN(
      std::shared_ptr<shop::RangeHistory> history,
      shop::NewRangeHistory(shop::HistoryOptions{
          .source = std::make_shared<CheckedHistoryRange>(self, digest),
          .store = std::make_shared<foreignsnapshots::BoundShopSnapshotStore>(options_.snapshots,
                                                                              digest),
          .now = options_.now,
          .detail = [self, digest, adapters](const ctx::Context& dc, const tenant::ID& t,
                                             std::string_view number) -> errs::Result<shop::Order> {
            auto source = self.lock();
            if (!source)
              return errs::Fail(Unavailable("app: the analytics history source is gone"));
            return source->Detail(dc, t, digest, adapters.get(), number);
          },
          .supplement = [self, digest](const ctx::Context& sc, const tenant::ID& t,
                                       const shop::Order& order) -> errs::Result<shop::Order> {
            auto source = self.lock();
            if (!source)
              return errs::Fail(Unavailable("app: the analytics history source is gone"));
            return source->SupplementPrices(sc, t, digest, order);
          },
          .location = options_.location,
          .local = adapters ? adapters->LocalOrderDetails() : nullptr,
          .current = adapters ? adapters->Snapshots() : nullptr,
      }));
  // A changed identity replaces the binding; the old history and its
  // snapshot are left as they are.
  bound_[pharmacy] = Binding{.identity = digest, .history = history};
  return history;
}

// Reads one order straight from the shop for the history. The identity is checked first, so the
// adapters captured when the history was built are not used after the account has changed.
errs::Result<shop::Order> AnalyticsHistorySource::Detail(const ctx::Context& c,
                                                         const tenant::ID& pharmacy,
                                                         const sourceid::Digest& identity,
                                                         const shop::Adapters* adapters,
                                                         std::string_view number) {
  KV_TRY(Matches(c, pharmacy, identity));
  // Parsing rejects a malformed number before the shop is asked, and the read uses the parsed
  // form.
  KV_ASSIGN_OR_RETURN(const domain::orders::OrderNumber parsed,
                      domain::orders::ParseOrderNumber(number));
  // Null adapters and adapters without such a reader end in the same error below.
  std::unique_ptr<shop::AuthoritativeReader> reader =
      adapters ? adapters->Authoritative() : nullptr;
  if (!reader) return errs::Fail(Unavailable("app: the shop offers no authoritative order reads"));
  return reader->Details(c, pharmacy, parsed.String());
}

// Fills prices missing in a shop order from the dashboard's view of the same order. Without an
// interim reader the order comes back unchanged, which counts as success.
errs::Result<shop::Order> AnalyticsHistorySource::SupplementPrices(const ctx::Context& c,
                                                                   const tenant::ID& pharmacy,
                                                                   const sourceid::Digest& identity,
                                                                   const shop::Order& order) {
  KV_TRY(Matches(c, pharmacy, identity));
  if (!options_.interim) return order;
  // A failed dashboard read fails the supplement; the history keeps the
  // order as it was and tries again later.
  KV_ASSIGN_OR_RETURN(const shop::Order detail, options_.interim->Order(c, pharmacy, order.number));
  // Checked again because the account may have changed during the dashboard read; its prices would
  // then belong to another identity.
  KV_TRY(Matches(c, pharmacy, identity));
  // A detail for another order number is an error here, whereas the merge function would silently
  // return the order without prices.
  if (detail.number != order.number) return errs::Fail(Mismatch());
  return SupplementAnalyticsOrderPrices(order, detail);
}

errs::Result<std::vector<shop::Order>> AnalyticsHistorySource::OrdersInRange(
    const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant from, clock::Instant to) {
  // The demo has no partner API, so Resolve would fail for it in IdentityOf.
  if (pharmacy.IsDemo()) {
    KV_ASSIGN_OR_RETURN(std::shared_ptr<shop::RangeSource> range, DemoRange(c, pharmacy));
    return range->OrdersInRange(c, pharmacy, from, to);
  }
  KV_ASSIGN_OR_RETURN(std::shared_ptr<shop::RangeHistory> history, Resolve(c, pharmacy));
  return history->OrdersInRange(c, pharmacy, from, to);
}

// The demo keeps no history to continue and gets empty rows without an error.
shop::RangeRows AnalyticsHistorySource::ContinueRange(const ctx::Context& c,
                                                      const tenant::ID& pharmacy) {
  if (pharmacy.IsDemo()) return {};
  auto history = Resolve(c, pharmacy);
  // The return type carries its error in a field, so a failed Resolve is put there and not
  // returned as a Result.
  if (!history) return {.err = history.error()};
  return (*history)->ContinueRange(c, pharmacy);
}

errs::Result<void> AnalyticsHistorySource::AcknowledgeRange(const ctx::Context& c,
                                                            const tenant::ID& pharmacy) {
  // With no history there is nothing to acknowledge, so the demo succeeds at once.
  if (pharmacy.IsDemo()) return {};
  KV_ASSIGN_OR_RETURN(std::shared_ptr<shop::RangeHistory> history, Resolve(c, pharmacy));
  return history->AcknowledgeRange(c, pharmacy);
}

errs::Result<std::optional<domain::analytics::HistoryProgress>> AnalyticsHistorySource::Progress(
    const ctx::Context& c, const tenant::ID& pharmacy) {
  // No value means that there is no progress to show, as distinct from an error.
  if (pharmacy.IsDemo()) return std::nullopt;
  KV_ASSIGN_OR_RETURN(std::shared_ptr<shop::RangeHistory> history, Resolve(c, pharmacy));
  return history->HistoryProgress(c, pharmacy);
}

// Takes over only prices per gram and leaves the order's other fields alone. An order without a
// number, or one whose number differs from the detail's, is returned unchanged.
shop::Order SupplementAnalyticsOrderPrices(shop::Order order, const shop::Order& detail) {
  if (order.number.empty() || order.number != detail.number) return order;
  const auto merge = [](const shop::Line& line, const shop::Line& from) {
    shop::Line out = line;
    // A price is taken only for a line that has none, and only when both amounts are set and
    // equal. A line of 10 without a price takes 8.50 from a detail line of 10, but nothing from
    // one of 5. A price of 0 is accepted, a negative one is not.
    const bool takes = !line.price_per_gram.IsSet() && line.amount.IsSet() &&
                       line.amount.Value() > 0 && from.amount.IsSet() &&
                       from.amount.Value() == line.amount.Value() && from.price_per_gram.IsSet() &&
                       from.price_per_gram.Value() >= 0;
    if (takes) out.price_per_gram = from.price_per_gram;
    return out;
  };
  // The same key function serves both sides, so lines meet by kind and trimmed slug and not by
  // their position.
  std::vector<enrichment::Result<shop::Line>> joined =
      enrichment::Join(order.lines, detail.lines, LineKey, LineKey, merge);
  // Join has built its own results by now, so the old lines can be cleared and replaced by the
  // merged ones.
  order.lines.clear();
  for (enrichment::Result<shop::Line>& line : joined) order.lines.push_back(std::move(line.value));
  return order;
}

domain::analytics::Mode AnalyticsMode(std::string_view shop_mode) {
  if (shop_mode == "partner-api") return domain::analytics::Mode::kPartnerAPI;
  if (shop_mode == "interim") return domain::analytics::Mode::kInterim;
  // Any other text, the empty string included, counts as demo.
  return domain::analytics::Mode::kDemo;
}

}  // namespace kalvento::integrations::dashboardshop
