/*
 * Hands a weight request to the relay with the session and station found in the request's context,
 * then writes out either the fault or the reply.
 */
#include "internal/httpapi/local/local_weighing_relay.h"

#include <string>
#include <string_view>
#include <utility>

#include "internal/httpapi/chain/session.h"
#include "internal/httpapi/response/problem.h"
#include "internal/httpapi/station/station.h"

namespace kalvento::httpapi::local {
namespace {

// The server's answer, as it came, to the web view.
void Relay(httpx::ResponseWriter& w, const weighingrelay::Reply& reply) {
  // No other header of the reply crosses over, and one of these two that is empty stays unset.
  for (const std::string_view name : {"Content-Type", "Cache-Control"}) {
    if (const std::string value = reply.header.Get(name); !value.empty()) {
      w.header().Set(name, value);
    }
  }
  // The headers have to be in place before this call; once the status is out, a failed body write
  // can no longer be answered.
  w.WriteHeader(reply.status);
  errs::Discard(w.Write(reply.body));
}

}  // namespace

httpx::Handler LocalWeighingRelayRoute(std::shared_ptr<const weighingrelay::WeighingRelay> relay) {
  return [relay = std::move(relay)](httpx::ResponseWriter& w, httpx::Request& r) {
    errs::Result<weighingrelay::Reply> reply =
        relay->Weigh(r, chain::SessionFrom(r.context), station::From(r.context));
    if (!reply) return response::Error(w, reply.error());
    Relay(w, *reply);
  };
}

}  // namespace kalvento::httpapi::local
