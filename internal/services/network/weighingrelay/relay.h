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
#include <optional>
#include <string_view>

#include "internal/kernel/auth/signer.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/localhardware/capture_journal.h"
#include "internal/services/network/desktopprinting/server_exchange.h"

namespace kalvento::weighingrelay {

inline constexpr std::string_view kWeightPath = "/api/v1/scan/weight";

using networkforward::Reply;

class WeighingRelay {
 public:
  // Without a client every weighing requires the server; without the
  // capture journal (which must outlive the relay) every weighing is
  // unavailable.
  WeighingRelay(std::shared_ptr<const desktopprinting::ServerExchange> client,
                services::localhardware::HardwareCaptures* captures)
      : client_(std::move(client)), captures_(captures) {}

  // One weight request of the web view behind the local actor step, by the
  // staff member of `session` at `station`: the server's answer to pass on
  // as it came, or the fault to answer.
  errs::Result<Reply> Weigh(httpx::Request& r, const std::optional<auth::Session>& session,
                            std::string_view station) const;
  // Settles a pending capture of the journal with the server: committed
  // when the server recorded it, discarded once cancelled there.
  // scale.capture_pending while that cannot be decided.
  errs::Result<void> SettlePending(const ctx::Context& c) const;

 private:
  errs::Result<Reply> WeighHeld(httpx::Request& r, const std::optional<auth::Session>& session,
                                std::string_view station) const KV_REQUIRES(mu_);
  errs::Result<void> SettleHeld(const ctx::Context& c) const KV_REQUIRES(mu_);

  std::shared_ptr<const desktopprinting::ServerExchange> client_;
  services::localhardware::HardwareCaptures* const captures_;
  // One weighing at a time, before the hardware's own locks.
  mutable sync::Mutex mu_ KV_GUARDS_OPERATION("one weighing at a time, journal to answer");
};

}  // namespace kalvento::weighingrelay
