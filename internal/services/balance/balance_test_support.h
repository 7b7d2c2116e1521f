#pragma once

// What the balance runtime's tests share: configurations and assignments
// written briefly, and a folder of the test's own as the device listing.

#include <cstdint>
#include <string>

#include "devices/scale/serial.h"
#include "internal/kernel/config/config.h"
#include "internal/services/balance/scale_open.h"
#include "internal/services/setup/devices.h"

namespace kalvento::balance::balancetest {

inline config::ScaleConfig Env(std::string mode, std::string port = "", std::int64_t baud = 0,
                               std::string address = "", std::string dialect = "") {
  return config::ScaleConfig{.mode = std::move(mode),
                             .port = std::move(port),
                             .baud = baud,
                             .address = std::move(address),
                             .dialect = std::move(dialect)};
}

inline setup::Devices Stored(std::string scale, std::string dialect = "", std::int64_t baud = 0) {
  setup::Devices d;
  d.scale = std::move(scale);
  d.scale_dialect = std::move(dialect);
  d.scale_baud = baud;
  return d;
}

// The serial ports in that folder.
inline PortLister ListedIn(const std::string& dir) {
  return [dir] { return devices::scale::ListSerialPorts(dir); };
}

}  // namespace kalvento::balance::balancetest
