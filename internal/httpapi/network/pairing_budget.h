#pragma once

// The rate budget of the pairing routes, which unpaired workstations reach
// before they hold any token: counts over a sliding minute per class of
// route, per peer address and per workstation instance, and a cap on the
// requests running at once. Peers and instances are kept only as SHA-256
// keys with the instants of their last minute.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "internal/platform/clock/clock.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::httpapi::network {

inline constexpr std::chrono::seconds kPairingWindow{60};
inline constexpr std::size_t kPairingPortalLimit = 24;
inline constexpr std::size_t kPairingPollLimit = 120;
inline constexpr std::size_t kPairingPeerLimit = 30;
inline constexpr std::size_t kPairingPeersTracked = 1024;
inline constexpr int kPairingRunningLimit = 8;
inline constexpr std::size_t kPairingInstanceLimit = 5;
inline constexpr std::size_t kPairingInstancesTracked = 256;

// The peer a remote address counts as: its host parsed as an IP address,
// zone removed, an IPv4-mapped address as IPv4, in canonical form;
// "unknown" when it does not parse.
std::string PairingPeer(std::string_view remote_addr);

class PairingBudget {
 public:
  enum class Class : unsigned char {
    // prepare and redeem
    kPortal,
    // poll and time
    kPolls,
  };

  // Either a release (called once at the end of the request; later calls
  // do nothing) or the time to wait before trying again.
  struct Admission {
    bool admitted = false;
    std::chrono::nanoseconds retry_after{0};
    std::function<void()> release;
  };

  explicit PairingBudget(clock::NowFunc now) : now_(std::move(now)) {}
  PairingBudget(const PairingBudget&) = delete;
  PairingBudget& operator=(const PairingBudget&) = delete;

  Admission Reserve(Class c, std::string_view remote_addr) KV_EXCLUDES(mu_);
  // One prepare or redeem attempt of the workstation instance.
  Admission Credential(std::string_view instance_id) KV_EXCLUDES(mu_);

  int running() const KV_EXCLUDES(mu_);

 private:
  using Instants = std::deque<clock::Instant>;

  void Release() KV_EXCLUDES(mu_);

  const clock::NowFunc now_;
  mutable sync::Mutex mu_;
  Instants portal_ KV_GUARDED_BY(mu_);
  Instants polls_ KV_GUARDED_BY(mu_);
  std::map<std::string, Instants> peers_ KV_GUARDED_BY(mu_);
  std::map<std::string, Instants> credentials_ KV_GUARDED_BY(mu_);
  int active_ KV_GUARDED_BY(mu_) = 0;
};

}  // namespace kalvento::httpapi::network
