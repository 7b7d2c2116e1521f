#include "internal/httpapi/network/pairing_budget.h"

#include <atomic>
#include <memory>
#include <utility>

#include "internal/httpapi/chain/middleware.h"
#include "internal/platform/netaddr/netaddr.h"
#include "internal/platform/ossl/sha256.h"

namespace kalvento::httpapi::network {
namespace {

using Instants = std::deque<clock::Instant>;

void Expire(Instants& list, clock::Instant now) {
  while (!list.empty() && list.front() <= now - kPairingWindow) list.pop_front();
}

void ExpireAll(std::map<std::string, Instants>& lists, clock::Instant now) {
  for (auto it = lists.begin(); it != lists.end();) {
    Expire(it->second, now);
    it = it->second.empty() ? lists.erase(it) : std::next(it);
  }
}

PairingBudget::Admission Refused(std::chrono::nanoseconds retry) {
  return PairingBudget::Admission{.admitted = false, .retry_after = retry, .release = {}};
}

// The wait until the oldest instant leaves the window.
std::chrono::nanoseconds UntilOldestLeaves(const Instants& list, clock::Instant now) {
  return list.front() + kPairingWindow - now;
}

}  // namespace

std::string PairingPeer(std::string_view remote_addr) {
  const std::optional<netaddr::Addr> parsed = netaddr::ParseAddr(chain::RemoteHost(remote_addr));
  if (!parsed) return "unknown";
  netaddr::Addr ip = parsed->Unmap();
  if (ip.Is6()) ip = netaddr::Addr::From16(ip.As16());
  return ip.String();
}

PairingBudget::Admission PairingBudget::Reserve(Class c, std::string_view remote_addr) {
  const std::string key = ossl::SHA256(PairingPeer(remote_addr));
  sync::MutexLock lock(mu_);
  const clock::Instant now = now_();
  Instants& list = c == Class::kPortal ? portal_ : polls_;
  const std::size_t limit = c == Class::kPortal ? kPairingPortalLimit : kPairingPollLimit;
  Expire(list, now);
  ExpireAll(peers_, now);
  if (list.size() >= limit) return Refused(UntilOldestLeaves(list, now));
  const auto peer = peers_.find(key);
  if (peer == peers_.end() && peers_.size() >= kPairingPeersTracked) {
    return Refused(kPairingWindow);
  }
  if (peer != peers_.end() && peer->second.size() >= kPairingPeerLimit) {
    return Refused(UntilOldestLeaves(peer->second, now));
  }
  if (active_ >= kPairingRunningLimit) return Refused(std::chrono::seconds(1));
  list.push_back(now);
  peers_[key].push_back(now);
  ++active_;
  auto once = std::make_shared<std::atomic<bool>>(false);
  return Admission{.admitted = true, .retry_after = {}, .release = [this, once] {
                     if (!once->exchange(true)) Release();
                   }};
}

PairingBudget::Admission PairingBudget::Credential(std::string_view instance_id) {
  const std::string key = ossl::SHA256(instance_id);
  sync::MutexLock lock(mu_);
  const clock::Instant now = now_();
  ExpireAll(credentials_, now);
  const auto instance = credentials_.find(key);
  if (instance == credentials_.end() && credentials_.size() >= kPairingInstancesTracked) {
    return Refused(kPairingWindow);
  }
  if (instance != credentials_.end() && instance->second.size() >= kPairingInstanceLimit) {
    return Refused(UntilOldestLeaves(instance->second, now));
  }
  credentials_[key].push_back(now);
  return Admission{.admitted = true, .retry_after = {}, .release = {}};
}

int PairingBudget::running() const {
  sync::MutexLock lock(mu_);
  return active_;
}

void PairingBudget::Release() {
  sync::MutexLock lock(mu_);
  --active_;
}

}  // namespace kalvento::httpapi::network
