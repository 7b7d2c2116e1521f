#pragma once

// The release accounts file: the pharmacists who may approve a release,
// with their password hashes, read once at start.

#include <string_view>
#include <vector>

#include "internal/integrations/release/simulated_registry.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::release {

inline constexpr std::string_view kReleaseAccountsSetting = "KALVENTO_RELEASE_ACCOUNTS_FILE";

// The approver accounts of the file at path, in file order; none for a
// blank path. The file holds password hashes, so one that its group or
// others may read is refused like a file that cannot be read:
// "KALVENTO_RELEASE_ACCOUNTS_FILE: cannot be read: <cause>". A text that is
// not a list of accounts (members other than the account's refused) is
// "...: not a list of pharmacists this server can read: <where>", an empty
// list "...: names no pharmacist; remove the setting to leave the release
// closed".
errs::Result<std::vector<SimulatedAccount>> ReadReleaseAccounts(std::string_view path);

// A decoding failure said with its place: a syntax error as "invalid JSON at
// byte N", a value of the wrong type as "field "F" at byte N is not a T";
// any other error unchanged.
errs::Error JsonPositionOf(const errs::Error& err);

}  // namespace kalvento::integrations::release
