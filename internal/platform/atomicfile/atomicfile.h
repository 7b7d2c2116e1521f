#pragma once

// Writing a file the user chose (a save dialog's destination) so that it is
// either untouched or completely replaced: the content goes into a temporary
// file ".kalvento-save-*" beside the destination (readable and writable by
// the owner only), is flushed to disk and then renamed onto the destination.
// On every way out the temporary file is closed and removed.

#include <functional>
#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::atomicfile {

// The name every temporary file begins with.
inline constexpr std::string_view kTemporaryPrefix = ".kalvento-save-";

// Writes the content into the open temporary file.
using WriteFunc = std::function<errs::Result<void>(int fd)>;

// Writes the destination with what write puts into the file. An ended
// context (before the temporary file exists or before the rename) returns
// its error; a failure of write is returned unchanged.
errs::Result<void> Write(const ctx::Context& c, std::string_view destination,
                         const WriteFunc& write);

}  // namespace kalvento::atomicfile
