#pragma once

// The channel to a card: a reader (PC/SC), the simulated card or a test
// double.

#include <string>
#include <string_view>

#include "devices/devices.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::devices::smartcard {

class Transport {
 public:
  virtual ~Transport() = default;
  // Ends the channel.
  virtual errs::Result<void> Close() = 0;
  // Opens a channel to a present card.
  virtual errs::Result<void> Connect(const ctx::Context& c) = 0;
  // Sends one command APDU and gives the complete response (data and the two
  // status bytes). A failure means the channel is unusable.
  virtual errs::Result<std::string> Exchange(const ctx::Context& c, std::string_view command) = 0;
  // Hardware for a real reader, simulator, or fake for a test double.
  virtual devices::Mode Mode() const = 0;
  // The reader's name, shown as the device address.
  virtual std::string Name() const = 0;
};

}  // namespace kalvento::devices::smartcard
