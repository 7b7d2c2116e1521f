#pragma once

// Percent-encoding shared by the URL parser, the writer and the query codec.
// Each part of a URL allows a different set of bytes unescaped.

#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::urlx {

enum class Encoding {
  kPath,
  kPathSegment,
  kHost,
  kZone,
  kUserPassword,
  kQueryComponent,
  kFragment,
};

bool ShouldEscape(unsigned char c, Encoding mode);
std::string Escape(std::string_view s, Encoding mode);
// Whether Escape(s, mode) would be s itself.
bool EscapesToItself(std::string_view s, Encoding mode);
// Decodes %XX (and "+" in query components); fails with EscapeError or, for
// hosts, InvalidHostError.
errs::Result<std::string> Unescape(std::string_view s, Encoding mode);
// Whether s may stand as written as the escaped form of a path or fragment.
bool ValidEncoded(std::string_view s, Encoding mode);

}  // namespace kalvento::urlx
