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
  if (errs::Error ended = c.Err()) return errs::Fail(std::move(ended));
  std::string key = tenant.String();
  key += '/';
  key += number;
  // A request that waited for another's build looks for what that one kept:
  // the waiters of a build take no lock one after another to look.
  while (true) {
    std::shared_ptr<const std::string> out;
    bool ran = false;
    const errs::Result<void> built =
        builds_.Do(c, key, [&](const ctx::Context&) -> errs::Result<void> {
          ran = true;
          if ((out = Find(tenant, number, stamp))) return {};
          KV_ASSIGN_OR_RETURN(out, make());
          Keep(tenant, number, stamp, out);
          return {};
        });
    if (ran) {
      if (!built) return errs::Fail(built.error());
      return out;
    }
    // Another's failed build is not this request's answer: it looks again.
    if (errs::Error ended = c.Err()) return errs::Fail(std::move(ended));
    if ((out = Find(tenant, number, stamp))) return out;
  }
}

}  // namespace kalvento::repository::answercache
