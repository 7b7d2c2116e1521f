#pragma once

// The fixed labels mixed into token MACs, device keys and activity keys.
//
// Every token and activity key in use depends on these exact bytes; changing
// one signs every workstation and every member of staff out. They must never
// change, and each one must stay distinct from the others.

#include <string_view>

namespace kalvento::auth::labels {

// MAC label of "kv1." session tokens.
inline constexpr std::string_view kSession = "kalvento/session/v1";
// MAC label of "kvd1." device-bound session tokens.
inline constexpr std::string_view kDeviceSession = "kalvento/device-session/v1";
// Derivation label of a device's session key; a zero byte follows it.
inline constexpr std::string_view kDeviceKey = "kalvento/session/device-signing-key/v1";
// The word of the enrollment separator (a zero byte on either side).
inline constexpr std::string_view kEnrollmentWord = "enrollment";
// MAC label of "kvt1." station tokens.
inline constexpr std::string_view kStation = "kalvento/staff/v1";
// Hash label of activity keys.
inline constexpr std::string_view kSessionActivity = "kalvento/session-activity/v1";

static_assert(kSession.size() == 19);
static_assert(kDeviceSession.size() == 26);
static_assert(kDeviceKey.size() == 38);
static_assert(kEnrollmentWord.size() == 10);
static_assert(kStation.size() == 17);
static_assert(kSessionActivity.size() == 28);

}  // namespace kalvento::auth::labels
