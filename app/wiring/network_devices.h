#pragma once

// What the server's network runtime builds the handlers of its paired
// workstations from (httpapi::NetworkDevices): the server's own API
// options, the network print coordinator over the server's print service
// and print log, and the station table.

#include <memory>

#include "internal/httpapi/network/network_devices.h"
#include "internal/httpapi/options.h"
#include "internal/platform/logx/logger.h"
#include "internal/store/store.h"

namespace kalvento::repository::readcache {
class Cache;
}  // namespace kalvento::repository::readcache

namespace kalvento::app::wiring {

using httpapi::network::NetworkDevices;

// The network devices of a server over its API options and store: the
// coordinator needs the options' print service (without one the print route
// answers internal.unavailable). read_cache is the cache st is layered over
// (null: none), where the station table keeps its decoded rooms.
std::shared_ptr<const NetworkDevices> NewNetworkDevices(const httpapi::Options& server,
                                                        std::shared_ptr<store::Store> st,
                                                        repository::readcache::Cache* read_cache,
                                                        const logx::Logger& log);

}  // namespace kalvento::app::wiring
