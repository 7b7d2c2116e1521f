#pragma once

// The framing of several byte strings into one input: each field as its
// length (2 bytes, big-endian) followed by its bytes, with no count and no
// terminator.

#include <initializer_list>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::crypto {

// Fails with kErrFieldTooLong when a field exceeds 65,535 bytes.
errs::Result<std::string> EncodeFields(std::initializer_list<std::string_view> fields);

}  // namespace kalvento::crypto
