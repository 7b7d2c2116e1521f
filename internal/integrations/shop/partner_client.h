#pragma once

// The client of the shop platform's partner API for one pharmacy: it holds
// the pharmacy's base URL and API key, builds and sends every partner
// request, keeps the request-rate ledger informed of every request and
// answer, unwraps the platform's answer envelope and turns every failure into
// a fault. Requests are never retried here; bulk runs pace themselves through
// the ledger. It caches nothing: the order cache and the parts over both
// (`order_cache.h`, `partner_source.h`, `partner_refresh.h`,
// `partner_office.h`) keep what was read.
//
// The key goes out only over https, only through the given round tripper,
// and never after a redirect: a 3xx answer is a failure and its Location is
// never contacted.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/inventory/catalog.h"
#include "internal/domain/orders/cancel.h"
#include "internal/domain/orders/status.h"
#include "internal/integrations/carrier/partner.h"
#include "internal/integrations/shop/filtered.h"
#include "internal/integrations/shop/partner.h"
#include "internal/integrations/shop/reuse.h"
#include "internal/integrations/shop/shoprate/ledger.h"
#include "internal/integrations/shop/sources.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::integrations::shop {

class OrderRefreshBudget;
namespace partneranswer {
struct ListPage;
}

// Safe for concurrent use. Cancelling asks the platform directly: the
// partner API cancels by writing the canceled status, with no mail.
class PartnerClient final : public domain::orders::Canceller,
                            public carrier::ShipmentEndpoint,
                            public CatalogueSource {
 public:
  // The options as NewPartnerClient checked them; only it makes one, so
  // every client has passed those checks.
  class Checked {
   private:
    friend class PartnerClient;
    friend errs::Result<Checked> CheckPartnerOptions(PartnerOptions options);
    Checked() = default;
    PartnerOptions options{};
    urlx::URL base{};
    APIKey key{};
  };
  explicit PartnerClient(Checked checked);
  PartnerClient(const PartnerClient&) = delete;
  PartnerClient& operator=(const PartnerClient&) = delete;

  const tenant::ID& owner() const { return owner_; }
  const urlx::URL& base() const { return base_; }
  const std::string& catalog_path() const { return catalog_; }
  PartnerVersion version() const { return version_; }
  const clock::NowFunc& now() const { return now_; }
  const clock::NowFunc& refresh_clock() const { return refresh_clock_; }
  const WaitFunc& pace() const { return pace_; }
  shoprate::Ledger& rate() const { return rate_; }
  // Never shows the key.
  std::string String() const;
  friend std::ostream& operator<<(std::ostream& os, const PartnerClient& p) {
    return os << p.String();
  }

  // Whether the pharmacy is in test mode; false without a rehearsing
  // function.
  errs::Result<bool> Rehearsing(const ctx::Context& c, const tenant::ID& pharmacy) const;

  // One request to the path (escaped; relative to the base URL) with the
  // key and the JSON headers. Query parameters replace the base URL's query.
  errs::Result<httpx::ClientRequest> Request(std::string_view method, std::string_view path,
                                             const urlx::Values* query,
                                             std::optional<std::string> body) const;
  // One partner request with envelope handling; `data` (when given) takes
  // the envelope's data member unless that is null.
  errs::Result<void> Call(const ctx::Context& c, std::string_view method, std::string_view path,
                          const urlx::Values* query, const jsonx::Value* body,
                          jsonx::Value* data) const;

  // One order read from the platform; nothing is cached.
  errs::Result<shop::Order> Order(const ctx::Context& c, const tenant::ID& pharmacy,
                                  std::string_view number) const;
  // Up to 50 orders by number, in the requested order.
  errs::Result<std::vector<BatchOrder>> OrderBatch(const ctx::Context& c,
                                                   const tenant::ID& pharmacy,
                                                   const std::vector<std::string>& numbers) const;
  // Whether the platform updated the order.
  errs::Result<bool> WriteReservationStatus(const ctx::Context& c, std::string_view number,
                                            domain::orders::Status status) const;
  errs::Result<void> CancelOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                 const domain::orders::CancelTarget& target,
                                 const domain::orders::CancelOptions& options) override;
  errs::Result<carrier::ShipmentAnswer> CreateShipment(const ctx::Context& c,
                                                       const tenant::ID& pharmacy,
                                                       std::string_view order,
                                                       std::string_view body) override;

  errs::Result<std::vector<domain::inventory::CatalogProduct>> Products(
      const ctx::Context& c, const tenant::ID& pharmacy) override;
  errs::Result<std::vector<PartnerPharmacy>> Pharmacies(const ctx::Context& c,
                                                        const tenant::ID& pharmacy) const;
  errs::Result<PartnerPrescriptionPage> Prescriptions(const ctx::Context& c,
                                                      const tenant::ID& pharmacy,
                                                      const PartnerPrescriptionQuery& query) const;
  // A cheap count of the pharmacy's orders; an unusable count is unknown.
  errs::Result<shop::Probe> Probe(const ctx::Context& c, const tenant::ID& pharmacy) const;
  // A key passes only when it can read both orders and prescriptions.
  errs::Result<void> CheckReadAccess(const ctx::Context& c, const tenant::ID& pharmacy) const;

  // One page of the listing of a status updated since the time (zero: all),
  // every row of that status (partner.unexpected_response otherwise).
  errs::Result<partneranswer::ListPage> OrdersPage(const ctx::Context& c,
                                                   domain::orders::Status status, std::int64_t page,
                                                   clock::Instant since) const;
  // The numbers of orders changed since the time, up to six pages of 50.
  // Fails only with the context's error; a budget refusal, a platform
  // failure, a record without a number or a seventh page make it incomplete.
  errs::Result<ChangeCrawl> CrawlChanges(const ctx::Context& c, clock::Instant since,
                                         OrderRefreshBudget& budget) const;

  // Filtered order queries. Every matching order in the platform's order,
  // or a failure: a page that breaks its paging promises is
  // partner.unexpected_response, an order without number, seen twice or not
  // matching the filter is order.source_mismatch, and so is a query needing
  // more than 60 pages. The first form runs under a budget of its own; the
  // second spends the caller's, which may serve further requests.
  errs::Result<std::vector<shop::Order>> FilteredOrders(const ctx::Context& c,
                                                        const tenant::ID& pharmacy,
                                                        const PartnerOrderFilter& filter) const;
  errs::Result<std::vector<shop::Order>> FilteredOrders(const ctx::Context& c,
                                                        OrderRefreshBudget& budget,
                                                        const PartnerOrderFilter& filter) const;

  // The office, read live from the platform on every call: the open orders
  // of one status (1 to 12) or of every office status, each listed order
  // read in full by batch and checked against its listing row, all under
  // one office budget. Complete and canceled orders are never read. Any
  // broken promise fails the whole read; nothing of it is returned.
  errs::Result<std::vector<shop::Order>> ReadPartnerOffice(const ctx::Context& c,
                                                           const tenant::ID& pharmacy,
                                                           domain::orders::Status status) const;
  // The full records of the listed orders, in their order, read in batches
  // of up to 50 under the budget; a missing record or one that differs from
  // its listing row is order.source_mismatch. Each carries the time it was
  // accepted as its lines' read time.
  errs::Result<std::vector<shop::Order>> DetailsForListedOrders(
      const ctx::Context& c, const tenant::ID& pharmacy, const std::vector<shop::Order>& listed,
      OrderRefreshBudget& budget) const;

 private:
  // One exchange: the answer's status and head, and its body up to
  // kMaxAnswerBytes (the rest read and thrown away, up to as much again);
  // `read_error` tells a body that could not be read. Sending failures are
  // the caller's context error or partner.unreachable.
  struct Answer {
    int status = 0;
    httpx::Header header{};
    std::string body{};
    errs::Error read_error{};
  };
  errs::Result<Answer> Exchange(const ctx::Context& c, httpx::ClientRequest request) const;
  // One page of the orders changed since the time, of every status.
  errs::Result<partneranswer::ListPage> ChangesPage(const ctx::Context& c, std::int64_t page,
                                                    clock::Instant since) const;

  tenant::ID owner_;
  urlx::URL base_;
  APIKey key_;
  std::string catalog_;
  PartnerVersion version_;
  RehearsingFunc rehearsing_;
  // Shared with whoever supplied it; the default transport is the client's
  // alone.
  std::shared_ptr<const httpx::RoundTripper> http_;
  std::chrono::nanoseconds timeout_{0};  // 0: the round tripper's own
  clock::NowFunc now_;
  WaitFunc pace_;
  clock::NowFunc refresh_clock_;
  mutable shoprate::Ledger rate_;
};

// The checks NewPartnerClient names, and the options in their checked form.
errs::Result<PartnerClient::Checked> CheckPartnerOptions(PartnerOptions options);

}  // namespace kalvento::integrations::shop
