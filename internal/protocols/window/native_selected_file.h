#pragma once

// Files the window writes where the user chose: the content goes to a
// temporary file beside the destination, which is flushed to disk and then
// renamed onto it, so the destination is either untouched or completely
// replaced, and no temporary file is left behind on any way out.

#include <functional>
#include <string>
#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::window {

// Writes all of the chunk or fails.
using ChunkWriter = std::function<errs::Result<void>(std::string_view chunk)>;
// Produces the content through the writer it is given.
using ContentFunc = std::function<errs::Result<void>(const ChunkWriter& write)>;

// The temporary file is named after the prefix with a random part and
// created with the mode; an ended context stops before the content is
// written and before the rename.
errs::Result<void> ReplaceFileAtomically(const ctx::Context& c, const std::string& destination,
                                         std::string_view temp_prefix, int mode,
                                         const ContentFunc& content);

// A file of the user's choice: ".kalvento-save-*", readable and writable by
// the owner only.
errs::Result<void> WriteNativeSelectedFile(const ctx::Context& c, const std::string& destination,
                                           const ContentFunc& content);

}  // namespace kalvento::window
