#include "internal/repository/answercache/order_details_memo.h"

#include <algorithm>
#include <utility>

namespace kalvento::repository::answercache {

std::shared_ptr<const std::string> OrderDetailsMemo::Find(
    const tenant::ID& tenant, std::string_view number, const domain::orders::DetailsStamp& stamp) {
  sync::MutexLock lock(mu_);
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.number == number && e.tenant == tenant;
  });
  if (it == entries_.end() || !(it->stamp == stamp)) return nullptr;
  // Asked again: it goes last, the farthest from being dropped.
  std::rotate(it, it + 1, entries_.end());
  return entries_.back().body;
}

void OrderDetailsMemo::Keep(const tenant::ID& tenant, std::string_view number,
                            const domain::orders::DetailsStamp& stamp,
                            std::shared_ptr<const std::string> body) {
  if (body == nullptr) return;
  Entry made{
      .tenant = tenant, .number = std::string(number), .stamp = stamp, .body = std::move(body)};
  sync::MutexLock lock(mu_);
  std::erase_if(entries_, [&](const Entry& e) { return e.number == number && e.tenant == tenant; });
  if (entries_.size() >= kMaxOrders) entries_.erase(entries_.begin());
  entries_.push_back(std::move(made));
}

errs::Result<std::shared_ptr<const std::string>> OrderDetailsMemo::FindOrMake(
    const ctx::Context& c, const tenant::ID& tenant, std::string_view number,
    const domain::orders::DetailsStamp& stamp, const Make& make) {
  if (std::shared_ptr<const std::string> kept = Find(tenant, number, stamp)) return kept;
  std::string key = tenant.String();
  key += '/';
  key += number;
  std::shared_ptr<const std::string> out;
  KV_TRY(builds_.Run(c, key, [&]() -> errs::Result<void> {
    if ((out = Find(tenant, number, stamp))) return {};
    KV_ASSIGN_OR_RETURN(out, make());
    Keep(tenant, number, stamp, out);
    return {};
  }));
  return out;
}

}  // namespace kalvento::repository::answercache
