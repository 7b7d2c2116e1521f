#pragma once

// The console's own readers of request bytes beyond the API's body decoder:
// the small-body rules of a pairing approval, and the logo's version query.

#include <cstddef>
#include <string_view>

#include "internal/kernel/networksetup/networksetup.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::httpapi::console {

inline constexpr std::size_t kApprovalBodyCap = 8192;

// request.body_too_large (with "limit") beyond kApprovalBodyCap bytes;
// request.malformed_json for bytes that are not valid UTF-8, blank, not an
// object, repeat a member name within one object (compared lower-cased),
// name an unknown member or a value of the wrong type, or carry anything
// after the object.
errs::Result<networksetup::ApprovalRequest> DecodeApprovalBytes(std::string_view text);
errs::Error ApprovalBodyTooLarge();

// Whether the query is exactly one parameter "v", given once and written
// as "v=", whose value is an unsigned 64-bit decimal number.
bool LogoVersionQuery(std::string_view raw_query);

}  // namespace kalvento::httpapi::console
