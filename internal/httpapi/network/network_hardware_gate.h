#pragma once

// The gate in front of a paired workstation's handler on the server. The
// balance, card station, printers and device assignment a workstation uses
// are its own and it answers them itself; the server must never act on its
// own hardware on a workstation's behalf. The gate answers those routes
// internal.unavailable before they reach the workstation's handler, except
// the weighing scan (it carries the weight the workstation measured) and the
// two document routes while they only render and do not ask to print.

#include <span>
#include <string_view>

#include "internal/httpapi/options.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::network {

// How the gate treats one of its routes when relaying is allowed.
enum class HardwareGateTreatment : unsigned char {
  kRefused,
  // Refused only when the query asks to print.
  kPrintCheck,
  // Not registered: the workstation's handler answers it.
  kPasses,
};

struct HardwareGateRoute {
  std::string_view pattern;
  HardwareGateTreatment with_relaying;
};

// The gated routes in the order they are registered.
std::span<const HardwareGateRoute> HardwareGateRoutes();

// Wraps the workstation's handler. Without relaying every gated route is
// refused. Every request that matches no gated pattern (other methods on the
// same paths included) passes on unchanged. A refusal passes a chain of its
// own (recovery, request id, security headers, the request log with the
// options' logger and recorders), so that it too is logged once.
httpx::Handler NetworkHardwareGate(httpx::Handler protected_handler, bool relaying_allowed,
                                   const Options& options);

}  // namespace kalvento::httpapi::network
