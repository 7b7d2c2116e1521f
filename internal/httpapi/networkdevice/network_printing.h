#pragma once

// The server's side of printing on a paired workstation's own printers: the
// one route "POST /api/v1/print/local", through which the workstation hands
// each network print call (begin, next, complete, cancel, receipt) to the
// network print coordinator, which plans and renders the documents and
// keeps the print log. Only the workstation's own station is ever printed
// for, and only by a signed-in member of the device's pharmacy.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "internal/httpapi/networkdevice/network_device_handler.h"
#include "internal/httpapi/options.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/services/network/networkprinting/records.h"

namespace kalvento::httpapi::networkdevice {

inline constexpr std::string_view kNetworkPrintPath = "/api/v1/print/local";
inline constexpr std::size_t kMaxNetworkPrintCallBytes = 1'048'576;

// The longest encoded answer for documents of at most max_document_bytes:
// their padded base64 plus 2 MiB for the rest of the answer.
std::int64_t MaxNetworkPrintAnswerBytes(std::int64_t max_document_bytes);

// Whether the cleaned path is the print route's or lies below it.
bool NetworkPrintPathClaims(std::string_view path);

// The coordinator's errors as faults without parameters; the print faults
// for anything else.
errs::Error NetworkPrintFault(const errs::Error& err);

// The caller of the current call: the actor the route stored, held to the
// signed-in session and the station the context carries (auth.required
// otherwise), whose principal must write the pharmacy's data (its denial
// unchanged).
errs::Result<networkprinting::Actor> NetworkPrintActor(const ctx::Context& c);

// Decodes a call: JSON of at most kMaxNetworkPrintCallBytes by the network
// body rules.
errs::Result<void> DecodeNetworkPrintCall(httpx::Request& r, networkprinting::Call& call);

// Sends the print route's requests into its own chain and every other
// request to the device's handler.
httpx::Handler WithNetworkPrinting(httpx::Handler device_handler,
                                   std::shared_ptr<const Options> options,
                                   const NetworkDeviceOptions& device);

}  // namespace kalvento::httpapi::networkdevice
