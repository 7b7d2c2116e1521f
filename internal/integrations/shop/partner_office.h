#pragma once

// The office of one pharmacy's partner integration, read live from the
// platform on every call, and the office refreshes that publish what the
// owner of the persistent office cache saw into the order cache.

#include <vector>

#include "internal/domain/orders/office.h"
#include "internal/domain/orders/office_rows.h"
#include "internal/domain/orders/services.h"
#include "internal/integrations/shop/office_refresh.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::shop {

class OrderCache;
class PartnerClient;

// Safe for concurrent use. Holds the client and the cache it is built over,
// which outlive it (NewPartner builds the three together).
class PartnerOffice final : public domain::orders::OfficeReader,
                            public domain::orders::OfficeSnapshotReader,
                            public domain::orders::OfficeRefresher,
                            public CompleteOfficeRefresh,
                            public OfficeObservationRefresh {
 public:
  PartnerOffice(PartnerClient& client, OrderCache& cache) : client_(client), cache_(cache) {}
  PartnerOffice(const PartnerOffice&) = delete;
  PartnerOffice& operator=(const PartnerOffice&) = delete;

  // The filtered inbox at the instant; a filter on one status reads only
  // that status, and one on complete or canceled reads nothing.
  errs::Result<std::vector<domain::orders::OfficeRow>> OfficeOrders(
      const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant now,
      const domain::orders::OfficeFilter& filter) override;
  // Every office row, unfiltered. Under the marker of this office's own
  // complete refresh for the pharmacy, the full records read are handed to
  // that refresh. The time is not used.
  errs::Result<std::vector<domain::orders::OfficeRow>> OfficeSnapshotRows(
      const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant at) override;
  // The partner keeps no office rows: only the pharmacy is checked.
  errs::Result<void> InvalidateOffice(const ctx::Context& c, const tenant::ID& pharmacy) override;

  // Office refreshes, each an interactive operation of the gate. The
  // complete one hands the fetch a context carrying its marker: when the
  // fetch read this office through it, the full records replace the caches
  // as a proven reservation set; otherwise, and always for the observation
  // refresh, the rows are merged as observations.
  OfficeRefreshResult RefreshCompleteOfficeOrders(const ctx::Context& c, const tenant::ID& pharmacy,
                                                  const OfficeFetch& fetch) override;
  OfficeRefreshResult RefreshOfficeOrders(const ctx::Context& c, const tenant::ID& pharmacy,
                                          const OfficeFetch& fetch) override;

 private:
  PartnerClient& client_;
  OrderCache& cache_;
};

}  // namespace kalvento::integrations::shop
