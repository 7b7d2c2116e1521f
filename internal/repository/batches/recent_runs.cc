#include "internal/repository/batches/recent_runs.h"

#include <utility>

namespace kalvento::repository::batches {

std::string RecentRuns::Key(const tenant::ID& tenant, const domain::batchproduction::Nr& nr) {
  std::string key = tenant.String();
  key += '\n';
  key += nr.String();
  return key;
}

void RecentRuns::Remember(const tenant::ID& tenant, Run run) {
  const Clock::time_point now = now_();
  std::string key = Key(tenant, run.run.nr);
  sync::MutexLock lock(mu_);
  if (entries_.size() >= kCapacity && !entries_.contains(key)) {
    std::erase_if(entries_, [&](const auto& kept) { return now - kept.second.at >= kFresh; });
    // All fresh: the oldest goes.
    if (entries_.size() >= kCapacity) {
      auto oldest = entries_.begin();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.at < oldest->second.at) oldest = it;
      }
      entries_.erase(oldest);
    }
  }
  entries_.insert_or_assign(std::move(key), Entry{std::move(run), now});
}

std::optional<RecentRuns::Run> RecentRuns::Find(const tenant::ID& tenant,
                                                const domain::batchproduction::Nr& nr) const {
  const std::string key = Key(tenant, nr);
  const Clock::time_point now = now_();
  sync::MutexLock lock(mu_);
  const auto found = entries_.find(key);
  if (found == entries_.end() || now - found->second.at >= kFresh) return std::nullopt;
  return found->second.run;
}

void RecentRuns::Forget(const tenant::ID& tenant, const domain::batchproduction::Nr& nr) {
  const std::string key = Key(tenant, nr);
  sync::MutexLock lock(mu_);
  entries_.erase(key);
}

}  // namespace kalvento::repository::batches
