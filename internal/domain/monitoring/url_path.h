#pragma once

// The path of a URL reference as the request router sees it.

#include <optional>
#include <string>
#include <string_view>

namespace kalvento::domain::monitoring {

// Parses text as a URL reference (absolute URL, network-path, absolute-path or
// relative-path reference) and returns its path in escaped form: scheme,
// authority, query and fragment left out; percent escapes that are already
// valid kept as written; spaces, non-ASCII bytes and other characters that a
// path may not hold written as %XX. A reference with a scheme and no "/" after
// it (such as "mailto:x") has no path and gives "".
//
// Gives nothing when the text is no URL reference: a control character before
// the fragment, a malformed percent escape, a missing scheme before ":", a
// colon in the first segment of a relative path, or a malformed authority
// (bad port, unclosed "[", characters a host or user name may not hold).
std::optional<std::string> EscapedReferencePath(std::string_view text);

}  // namespace kalvento::domain::monitoring
