#pragma once

// The office refresh of a pharmacy: the owner of the persistent office cache
// hands the shop its own re-read of the office rows (the office fetch); the
// shop runs it and publishes what it saw into its order caches. A source
// that can prove the whole office offers the complete refresh; one that can
// only merge what it is shown offers the observation refresh.

#include <functional>
#include <memory>
#include <vector>

#include "internal/domain/orders/office.h"
#include "internal/integrations/shop/order.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::shop {

// The caller's re-read of the pharmacy's office rows.
using OfficeFetch =
    std::function<errs::Result<std::vector<domain::orders::OfficeRow>>(const ctx::Context&)>;

// The rows the fetch returned (none when it never ran) beside the first
// failure of the refresh. A caller that gets a failure must not take the
// rows as published.
struct OfficeRefreshResult {
  std::vector<domain::orders::OfficeRow> rows{};
  errs::Error err{};
};

// Refreshes the office and proves the reservation set from it when the
// fetch read this source's own office.
class CompleteOfficeRefresh {
 public:
  virtual ~CompleteOfficeRefresh() = default;
  virtual OfficeRefreshResult RefreshCompleteOfficeOrders(const ctx::Context& c,
                                                          const tenant::ID& pharmacy,
                                                          const OfficeFetch& fetch) = 0;
};

// Refreshes the office and merges the fetched rows into the order caches as
// observations.
class OfficeObservationRefresh {
 public:
  virtual ~OfficeObservationRefresh() = default;
  virtual OfficeRefreshResult RefreshOfficeOrders(const ctx::Context& c, const tenant::ID& pharmacy,
                                                  const OfficeFetch& fetch) = 0;
};

class PartnerOffice;

// The marker of one complete office refresh. The refresh puts it into the
// context it hands the fetch; the partner office's whole-office read under
// that context fills it with the full records it read, when the office and
// the pharmacy are the refresh's own. It is shared, not copied, so that the
// refresh sees what the fetch wrote; only the fetch writes it, while the
// refresh waits, so it needs no lock.
struct CompleteOfficeRead {
  const PartnerOffice* office = nullptr;  // matched by identity
  tenant::ID tenant{};
  clock::Instant at{};  // when the refresh began, by the partner's clock
  std::vector<Order> details{};
  bool complete = false;  // details hold the office read's full records
};
inline const ctx::Key<std::shared_ptr<CompleteOfficeRead>> kCompleteOfficeReadKey;

}  // namespace kalvento::integrations::shop
