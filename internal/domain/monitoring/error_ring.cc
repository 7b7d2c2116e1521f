/*
 * Redacts a fault before it enters its tenant's deque, so the map holds only redacted text. Record
 * pushes at the front and Entries copies from the front, both under one mutex.
 */
#include "internal/domain/monitoring/error_ring.h"

#include <algorithm>
#include <utility>

#include "internal/domain/monitoring/redact.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::domain::monitoring {

ErrorRing::ErrorRing(clock::NowFunc now) : now_(std::move(now)) {}

void ErrorRing::Record(const tenant::ID& tenant, const Fault& fault) {
  if (!tenant.Validate()) return;
  // Built before the lock is taken: now_ may run in several threads at once, and list order
  // follows the lock, not strictly the at times.
  Entry entry{
      .at = now_(),
      .method = RedactMethod(fault.method),
      .path = RedactPath(fault.path),
      .error = IsCode(fault.code) ? "Error (" + fault.code + ")" : "Error",
  };
  sync::MutexLock lock(mu_);
  std::deque<Entry>& ring = rings_[tenant];
  ring.push_front(std::move(entry));
  // One push adds one entry, so one pop restores the limit.
  if (ring.size() > static_cast<std::size_t>(kCapacity)) ring.pop_back();
}

std::vector<Entry> ErrorRing::Entries(const tenant::ID& tenant, int count) const {
  if (!tenant.Validate()) return {};
  const auto wanted = static_cast<std::size_t>(std::clamp(count, 1, kCapacity));
  sync::MutexLock lock(mu_);
  const auto it = rings_.find(tenant);
  if (it == rings_.end()) return {};
  const std::size_t n = std::min(wanted, it->second.size());
  return std::vector<Entry>(it->second.begin(), it->second.begin() + static_cast<long>(n));
}

}  // namespace kalvento::domain::monitoring
