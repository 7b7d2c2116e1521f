#pragma once

// The incremental update: new and replacing objects appended after the
// input's bytes, with a cross-reference part that lists only them and
// points back to the input's newest section. The input is always a prefix
// of the result.

#include <string>
#include <string_view>
#include <vector>

#include "internal/documents/pdf/syntax.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::documents::pdf {

// Appends the objects (distinct numbers, generation 0) as an update. An
// empty list gives the input unchanged. An encrypted input is refused
// (wrapping kErrNotRewritable): plain objects appended to it would be
// decrypted into garbage by every reader.
errs::Result<std::string> AppendPDFUpdate(std::string_view input, std::vector<PDFIndirect> objects);

}  // namespace kalvento::documents::pdf
