#pragma once

// The key of a device-bound signer, for this component and its fuzz target.

#include <string>
#include <string_view>

namespace kalvento::auth::internal {

// HMAC-SHA256 under the parent's key over the device-key label, a zero byte,
// the tenant, a zero byte, the device id and, when enrollment_id is not
// empty, the enrollment separator and the enrollment id. The caller wipes it.
std::string DeviceKey(std::string_view parent_key, std::string_view tenant,
                      std::string_view device_id, std::string_view enrollment_id);

}  // namespace kalvento::auth::internal
