#pragma once

// The failure of an OpenSSL call, for the .cc files of this component.

#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::ossl::internal {

// "ossl: <operation>: <the library's reason>", draining the thread's OpenSSL
// error queue so that later calls start clean.
errs::Error LibraryError(std::string_view operation);

// For operations that cannot fail short of a broken library or exhausted
// memory: throws errs::Panic with the text of LibraryError.
[[noreturn]] void LibraryPanic(std::string_view operation);

}  // namespace kalvento::ossl::internal
