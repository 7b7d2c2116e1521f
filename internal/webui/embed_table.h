#pragma once

// The table the build generates from `dist/`: one row per file, sorted by
// name, whose bytes the assembler includes from the built files.

#include <span>

#include "internal/webui/tree.h"

namespace kalvento::webui::generated {

std::span<const File> Files();

}  // namespace kalvento::webui::generated
