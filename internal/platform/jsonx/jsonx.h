#pragma once

// The system's JSON reader and writer: include this for everything, or the
// single headers for less.

#include "internal/platform/jsonx/error.h"    // IWYU pragma: export
#include "internal/platform/jsonx/instant.h"  // IWYU pragma: export
#include "internal/platform/jsonx/mapping.h"  // IWYU pragma: export
#include "internal/platform/jsonx/reader.h"   // IWYU pragma: export
#include "internal/platform/jsonx/value.h"    // IWYU pragma: export
#include "internal/platform/jsonx/writer.h"   // IWYU pragma: export
