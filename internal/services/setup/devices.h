#pragma once

// The devices chosen for a workstation: printer, balance with its line
// protocol and baud rate, and card reader.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/ctx/ctx.h"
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

// The balance protocol names a selection may choose, in their fixed order.
std::span<const std::string_view> ScaleDialects();

// Appends the field faults of the selection, normalised first.
void AddDeviceFaults(const Devices& devices, apperr::ValidationError& faults);

// The balance running now as it was opened: how it is connected and the
// line protocol it speaks. Every member is left out of JSON when empty.
struct ScaleInUse {
  std::string mode{};     // "serial", "tcp" or "simulated"
  std::string port{};     // the serial port
  std::string address{};  // host and port of a balance on the network
  std::string dialect{};  // as ScaleDialects names it; empty when detected

  bool IsZero() const { return mode.empty() && port.empty() && address.empty() && dialect.empty(); }
  static const jsonx::Fields<ScaleInUse>& JsonFields();
  friend bool operator==(const ScaleInUse&, const ScaleInUse&) = default;
};
inline bool JsonEmpty(const ScaleInUse& s) { return s.IsZero(); }

// The answer of the device-assignment route.
struct DeviceState {
  setup::Devices devices{};
  bool scale_running = false;
  // Whatever chose it: the stored assignment or the installation's own
  // settings. Zero without a balance in use.
  ScaleInUse scale_in_use{};

  static const jsonx::Fields<DeviceState>& JsonFields();
  friend bool operator==(const DeviceState&, const DeviceState&) = default;
};

// A workstation's own device assignment.
class DeviceAssignment {
 public:
  virtual ~DeviceAssignment() = default;
  virtual errs::Result<DeviceState> Devices(const ctx::Context& c) = 0;
  // Stores the trimmed, validated selection.
  virtual errs::Result<DeviceState> SaveDevices(const ctx::Context& c, const setup::Devices& d) = 0;
};

// The server's balance in use, switched when a new assignment is stored.
class DeviceRuntime {
 public:
  virtual ~DeviceRuntime() = default;
  // The balance in use is the one the assignment names (always, when it
  // names none).
  virtual bool UsesDevices(const setup::Devices& devices) const = 0;
  // Takes the balance the assignment chooses into use; false when it
  // cannot be opened.
  virtual bool ApplyDevices(const ctx::Context& c, const setup::Devices& devices) = 0;
  // The balance in use now; zero for none.
  virtual ScaleInUse InUse() const = 0;
};

}  // namespace kalvento::setup
