#pragma once

// The state a Card shares with its sessions and with operations that run on
// past their guard's deadline, and the steps the card's operations are made
// of. For this component's .cc files only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "devices/guard.h"
#include "devices/smartcard/apdu.h"
#include "devices/smartcard/card.h"
#include "internal/platform/contextlock/contextlock.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::devices::smartcard::internal {

struct CardState {
  Config cfg;
  std::unique_ptr<Transport> transport;
  // Guards the two flags only.
  sync::Mutex mu;
  bool connected KV_GUARDED_BY(mu) = false;
  bool selected KV_GUARDED_BY(mu) = false;
  // Held by one operation from start to end, also past its guard's deadline,
  // so that an abandoned operation finishes before the next one sends.
  contextlock::Mutex operation KV_GUARDS_OPERATION("one card operation's exchanges at a time");
  // Runs the operations and owns those abandoned at their deadline. Last, so
  // that it is destroyed first: its destructor waits for them while all they
  // touch is still there.
  devices::Guard guard;

  // Clears both flags: the next operation connects and selects anew.
  void Forget();
};

// Runs body under the device guard with the given timeout, holding the
// card's operation lock for the body's whole run.
errs::Result<void> RunGuarded(const std::shared_ptr<CardState>& s, const ctx::Context& c,
                              std::chrono::nanoseconds timeout,
                              std::function<errs::Result<void>(const ctx::Context&)> body);

// One command and its decoded answer; the status word is not judged here.
errs::Result<Response> Exchange(CardState& s, const ctx::Context& c, const Command& cmd);
// Connects and selects the QES application as needed.
errs::Result<void> Ensure(CardState& s, const ctx::Context& c);
errs::Result<void> SelectQES(CardState& s, const ctx::Context& c);
errs::Result<int> RemainingTries(CardState& s, const ctx::Context& c);
errs::Result<Certificate> ReadCertificateFile(CardState& s, const ctx::Context& c);

std::chrono::nanoseconds StatusTimeout(const Config& cfg);
std::chrono::nanoseconds SignTimeout(const Config& cfg);

}  // namespace kalvento::devices::smartcard::internal
