#pragma once

// The workstation's weighing relay: the web view's weight request is
// recorded on the server exactly once. A weight from the balance gets a
// fresh capture identifier bound to the request's digest and is kept in the
// sealed capture journal before it is sent; the server's answer is judged
// against the capture, and a committed capture is handed to the balance as
// the weight on the pan. An answer that never came is looked up in the
// server's receipt, and a capture the server never recorded is cancelled
// there before it is given up. A capture left pending (a crash, a lost
// answer) is settled that way before the next weighing; while it cannot be,
// no new weight is taken. Weights not read from the balance are sent as
// they are; the simulated balance's are not journaled.

#include <memory>

#include "app/networkclient/client.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/localhardware/hardware.h"

namespace kalvento::app::networkclient {

inline constexpr std::string_view kWeightPath = "/api/v1/scan/weight";

class WeighingRelay {
 public:
  WeighingRelay(std::shared_ptr<const Client> client,
                std::shared_ptr<services::localhardware::NetworkLocalHardware> hardware)
      : client_(std::move(client)), hardware_(std::move(hardware)) {}

  // The route body behind the local actor step.
  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) const;
  // Settles a pending capture of the journal with the server: committed
  // when the server recorded it, discarded once cancelled there.
  // scale.capture_pending while that cannot be decided.
  errs::Result<void> SettlePending(const ctx::Context& c) const;

 private:
  void ServeHeld(httpx::ResponseWriter& w, httpx::Request& r) const KV_REQUIRES(mu_);
  errs::Result<void> SettleHeld(const ctx::Context& c) const KV_REQUIRES(mu_);

  std::shared_ptr<const Client> client_;
  std::shared_ptr<services::localhardware::NetworkLocalHardware> hardware_;
  // One weighing at a time, before the hardware's own locks.
  mutable sync::Mutex mu_ KV_GUARDS_OPERATION("one weighing at a time, journal to answer");
};

// The relay as the local weighing handler's route.
httpx::Handler WeighingRelayHandler(std::shared_ptr<const WeighingRelay> relay);

}  // namespace kalvento::app::networkclient
