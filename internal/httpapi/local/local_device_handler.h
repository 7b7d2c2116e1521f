#pragma once

// The workstation's own answers to the routes of its hardware: the device
// assignment, the balance and its commissioning, the printers, the print
// profile and the room printers (the local device handler), the weighing
// scan over the local balance (the local weighing handler) and the device
// status (the status handler). The desktop edition offers each API request
// to these first and sends what none of them claims to the server.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "internal/domain/monitoring/recorder.h"
#include "internal/domain/stations/room_printers.h"
#include "internal/httpapi/local/local_actor.h"
#include "internal/httpapi/local/local_printer_routes.h"
#include "internal/httpapi/printing/print_routes.h"
#include "internal/httpapi/scale/scale_routes.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/logx/logger.h"
#include "internal/services/setup/devices.h"

namespace kalvento::httpx {
class ServeMux;
}

namespace kalvento::httpapi::local {

inline constexpr std::string_view kDeviceStatusPath = "/api/v1/auth/device-status";

struct LocalDeviceOptions {
  LocalDeviceAuthority authority{};
  // The workstation hardware's assignment.
  std::shared_ptr<setup::DeviceAssignment> devices{};
  // The balance routes: on a workstation the hardware's balance queries as
  // remote, the demonstration flag and the hardware's commissioning.
  scale::ScaleDeps scale{};
  // Read only by the printer routes.
  printing::PrintDeps print{};
  std::shared_ptr<LocalPrintProfiles> print_profiles{};
  std::shared_ptr<domain::stations::RoomPrinterReader> room_printers{};
  std::optional<logx::Logger> logger{};  // the process default when absent
  domain::monitoring::ActivityRecorder* activity = nullptr;
  // The device id noted in the activity: the verified actor's device, or
  // empty when it cannot be verified.
  std::function<std::string(const ctx::Context&)> device_id{};
};

class LocalDeviceHandler {
 public:
  // Whether the request's cleaned path is one of the handler's; the method
  // is not looked at.
  bool Handles(const httpx::Request& r) const;
  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) const { handler_(w, r); }

 private:
  friend LocalDeviceHandler NewLocalDeviceRoutes(std::shared_ptr<const chain::APIMux> mux,
                                                 const LocalDeviceOptions& options);
  LocalDeviceHandler(httpx::Handler handler, std::map<std::string, std::set<std::string>> methods)
      : handler_(std::move(handler)), methods_(std::move(methods)) {}

  httpx::Handler handler_;
  // The mounted methods of each exact path.
  std::map<std::string, std::set<std::string>> methods_;
};

LocalDeviceHandler NewLocalDeviceHandler(const LocalDeviceOptions& options);
// The weighing scan over the given handler; without one it answers
// internal.unavailable once the chain's checks passed.
LocalDeviceHandler NewLocalWeighingHandler(LocalDeviceAuthority authority, httpx::Handler handler);
// The shared chain around the routes of the router.
LocalDeviceHandler NewLocalDeviceRoutes(std::shared_ptr<const chain::APIMux> mux,
                                        const LocalDeviceOptions& options);

// The device-status route, answered by the desktop edition's probe with no
// step of the chain above (the probe decides everything).
class LocalDeviceStatusHandler {
 public:
  bool Handles(const httpx::Request& r) const;
  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) const { probe_(w, r); }

 private:
  friend LocalDeviceStatusHandler NewLocalDeviceStatusHandler(httpx::Handler probe);
  LocalDeviceStatusHandler(std::shared_ptr<httpx::ServeMux> mux, httpx::Handler probe)
      : mux_(std::move(mux)), probe_(std::move(probe)) {}

  std::shared_ptr<httpx::ServeMux> mux_;
  httpx::Handler probe_;
};

LocalDeviceStatusHandler NewLocalDeviceStatusHandler(httpx::Handler probe);

}  // namespace kalvento::httpapi::local
