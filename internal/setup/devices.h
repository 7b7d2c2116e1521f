#pragma once

// The devices chosen for a workstation: printer, balance with its line
// protocol and baud rate, and card reader.

#include <cstdint>
#include <string>

#include "internal/apperr/apperr.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::setup {

// Every member is left out of JSON when empty or zero.
struct Devices {
  std::string printer{};
  std::string scale{};
  // "mtsics", "kcp", "sbi" or "pnj".
  std::string scale_dialect{};
  // 0: not set.
  std::int64_t scale_baud = 0;
  std::string card_reader{};

  // A copy with the four texts trimmed of surrounding white space.
  Devices Normalised() const;
  bool IsZero() const;
  // validation.failed with the field faults of the normalised selection.
  errs::Result<void> Validate() const;

  static const jsonx::Fields<Devices>& JsonFields();
  friend bool operator==(const Devices&, const Devices&) = default;
};
inline bool JsonEmpty(const Devices& d) { return d.IsZero(); }

// Appends the field faults of the selection, normalised first.
void AddDeviceFaults(const Devices& devices, apperr::ValidationError& faults);

// The answer of the device-assignment route.
struct DeviceState {
  setup::Devices devices{};
  bool scale_running = false;

  static const jsonx::Fields<DeviceState>& JsonFields();
  friend bool operator==(const DeviceState&, const DeviceState&) = default;
};

}  // namespace kalvento::setup
