#include "internal/integrations/shop/detail_load.h"

#include <algorithm>
#include <set>
#include <string>

#include "internal/apperr/params.h"
#include "internal/integrations/shop/snapshots.h"

namespace kalvento::integrations::shop {

namespace orders = domain::orders;

errs::Result<std::vector<DetailCandidate>> ReservationCandidates(const OrderListings& listings) {
  std::vector<DetailCandidate> out;
  std::set<std::string, std::less<>> taken;
  for (orders::Status status : orders::AllStatuses()) {
    if (!IsStockReserving(status)) continue;
    auto it = listings.find(status.code());
    if (it == listings.end()) continue;
    for (std::size_t i = 0; i < it->second.size(); ++i) {
      const Order& row = it->second[i];
      if (!IsCanonicalOrderNumber(row.number)) {
        return errs::Fail(apperr::New("inventory.unavailable"));
      }
      if (!taken.insert(row.number).second) continue;
      out.push_back({.status = status, .index = i, .order = row});
    }
  }
  return out;
}

std::vector<DetailCandidate> DetailCandidates(const OrderListings& listings,
                                              const std::vector<DetailCandidate>& reserved,
                                              std::int64_t limit) {
  std::vector<DetailCandidate> out = reserved;
  std::set<std::string, std::less<>> taken;
  for (const DetailCandidate& c : reserved) taken.insert(c.order.number);
  std::vector<DetailCandidate> extras;
  for (orders::Status status : orders::AllStatuses()) {
    auto it = listings.find(status.code());
    if (it == listings.end()) continue;
    for (std::size_t i = 0; i < it->second.size(); ++i) {
      const Order& row = it->second[i];
      if (row.number.empty() || !taken.insert(row.number).second) continue;
      extras.push_back({.status = status, .index = i, .order = row});
    }
  }
  std::stable_sort(extras.begin(), extras.end(),
                   [](const DetailCandidate& a, const DetailCandidate& b) {
                     const bool a_dated = !clock::IsZero(a.order.created_at);
                     const bool b_dated = !clock::IsZero(b.order.created_at);
                     if (a_dated != b_dated) return a_dated;
                     return a_dated && b.order.created_at < a.order.created_at;
                   });
  const std::size_t keep =
      static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 0, kMaxOptionalDetails));
  if (extras.size() > keep) extras.resize(keep);
  out.insert(out.end(), std::make_move_iterator(extras.begin()),
             std::make_move_iterator(extras.end()));
  return out;
}

apperr::Error ReservationSetNotProvable(std::int64_t held, std::int64_t total) {
  apperr::Error fault = apperr::New("data.reservations_incomplete");
  if (total < 1) return fault;
  return fault.WithParams(
      apperr::MustParams({{"reservationsHeld", held}, {"reservationsTotal", total}}));
}

}  // namespace kalvento::integrations::shop
