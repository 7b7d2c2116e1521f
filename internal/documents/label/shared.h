#pragma once

// Rules both labels share.

#include <string>
#include <string_view>

#include "internal/documents/pdfwriter/number.h"

namespace kalvento::documents::label {

// FormatNumber of the value; a text that is no number unchanged, an absent
// value "", any other value its plain text form.
std::string FormatGrams(const pdfwriter::Value& value);

// The first n characters (not bytes) of the text.
std::string Truncate(std::string_view text, std::size_t n);

}  // namespace kalvento::documents::label
