#pragma once

// The server's own card station: whether it is usable, the certificate of
// the card in it, and a signature by that card. Every failure of the
// station is an answer with ok false and its code, never an HTTP fault.
//
// The card signs whatever it is handed, so the sign route is no signing
// service for anyone signed in: it serves only a pharmacist or an
// administrator of a pharmacy, and only bytes that a qualified-release
// prepare of that pharmacy handed out within the ticket lifetime
// (QESIssuedPayloads). Anything else is refused before the card is touched.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/qes/card_station.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::httpapi {

class APIMux;

// The SHA-256 of each payload a qualified-release prepare handed out, per
// pharmacy, until its ticket expires. Bounded: past kPerTenant live entries
// of one pharmacy the oldest is forgotten. Safe for concurrent use.
class QESIssuedPayloads {
 public:
  static constexpr std::size_t kPerTenant = 256;

  // ttl is the ticket lifetime; now the system clock when empty.
  QESIssuedPayloads(std::chrono::nanoseconds ttl, clock::NowFunc now);

  void Record(const tenant::ID& t, std::string_view payload);
  // Whether a prepare of t handed out payload less than ttl ago.
  bool Issued(const tenant::ID& t, std::string_view payload) const;

 private:
  struct Entry {
    std::string digest;
    clock::Instant expires;
  };
  clock::Instant Now() const;
  // Drops the expired entries of one pharmacy (oldest first).
  static void Prune(std::vector<Entry>& entries, clock::Instant now);

  const std::chrono::nanoseconds ttl_;
  const clock::NowFunc now_;
  mutable sync::Mutex mu_;
  // Per pharmacy, in the order recorded.
  std::map<std::string, std::vector<Entry>> issued_ KV_GUARDED_BY(mu_);
};

struct QesStationDeps {
  // Absent when the server has no station.
  std::shared_ptr<domain::qes::CardStation> station;
  // What the prepare routes handed out; without it the sign route refuses
  // every payload.
  std::shared_ptr<QESIssuedPayloads> issued;
};

void RegisterQESStation(APIMux& mux, const QesStationDeps& deps);

}  // namespace kalvento::httpapi
