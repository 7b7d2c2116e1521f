#pragma once

// Buys the carrier label of an order exactly once. Inside the process a gate
// per (pharmacy, order) serialises purchases; across processes the
// create-only claim in the recovery store does. A label that was bought but
// could not be stored is kept in memory (and, where it could be written, as
// a receipt) until recovery has finished it.
//
// Thread-safe: one coordinator serves every request of the process.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "internal/domain/shipping/model.h"
#include "internal/domain/shipping/ports.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/contextlock/contextlock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::domain::shipping {

class Coordinator;
// Fails without a carrier connection or a store; a missing clock is the
// system clock.
errs::Result<std::unique_ptr<Coordinator>> NewCoordinator(
    std::shared_ptr<CarrierClient> carrier, std::shared_ptr<LabelRepository> labels,
    std::shared_ptr<RecoveryRepository> recovery, clock::NowFunc now = nullptr);

// The answer of a purchase: the outcome and, where one applies, a fault. A
// caller shows the label whenever NeedsAttention(outcome) holds, fault or
// not.
struct Acquisition {
  Outcome outcome;
  errs::Error err;
};

class Coordinator {
 public:
  friend errs::Result<std::unique_ptr<Coordinator>> NewCoordinator(
      std::shared_ptr<CarrierClient> carrier, std::shared_ptr<LabelRepository> labels,
      std::shared_ptr<RecoveryRepository> recovery, clock::NowFunc now);

  Acquisition Acquire(const ctx::Context& ctx, const tenant::ID& tenant, const Request& request);
  // Forgets the retained label of the order once recovery has stored or
  // discarded it.
  void Recovered(const tenant::ID& tenant, std::string_view order);
  // The number of key states held.
  std::size_t PendingKeys() const;
  // Calls at the order's gate, waiting for it or holding it; tests wait on
  // it to know a call has arrived.
  int CallsAtGate(const tenant::ID& tenant, std::string_view order) const;

 private:
  struct KeyState {
    contextlock::Mutex gate KV_GUARDS_OPERATION("the order's label purchase, one call at a time");
    std::uint64_t generation = 0;
    std::optional<Label> last;
    int pending = 0;
    bool retained = false;
    // Calls waiting for or holding the gate; one arriving while it is above
    // zero has waited.
    int in_gate = 0;
  };
  using Key = std::pair<std::string, std::string>;
  class Entry;

  Coordinator(std::shared_ptr<CarrierClient> carrier, std::shared_ptr<LabelRepository> labels,
              std::shared_ptr<RecoveryRepository> recovery, clock::NowFunc now);

  Acquisition Held(const ctx::Context& ctx, const tenant::ID& tenant, const Request& request,
                   KeyState& state, std::uint64_t entry_generation, bool waited);
  Acquisition Buy(const ctx::Context& ctx, const tenant::ID& tenant, const Request& request,
                  KeyState& state);
  Acquisition Pin(KeyState& state, Outcome outcome, const errs::Error& cause);
  Label Simulated(const Request& request) const;

  std::shared_ptr<CarrierClient> carrier_;
  std::shared_ptr<LabelRepository> labels_;
  std::shared_ptr<RecoveryRepository> recovery_;
  clock::NowFunc now_;
  mutable sync::Mutex mu_;
  std::map<Key, std::shared_ptr<KeyState>> states_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::domain::shipping
