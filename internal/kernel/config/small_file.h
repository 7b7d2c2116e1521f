#pragma once

// Reading the small files the start-up settings name (keys, passwords):
// whole, bounded, and only when they are regular files.

#include <cstddef>
#include <string>

#include "internal/platform/errs/errs.h"

namespace kalvento::config {

// The content of the regular file at path, at most max_bytes. The file is
// opened without waiting (a FIFO or device must not hold start-up) and
// checked on the opened descriptor, so it cannot be swapped in between.
// What was read of a refused file is wiped.
errs::Result<std::string> ReadSmallFile(const std::string& path, std::size_t max_bytes);

// Like ReadSmallFile, for a file whose content only its owner may see: one
// that its group or others may read, write or search is refused before
// anything is read.
errs::Result<std::string> ReadPrivateFile(const std::string& path, std::size_t max_bytes);

}  // namespace kalvento::config
