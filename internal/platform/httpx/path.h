#pragma once

// Lexical cleaning of URL paths, as the router and redirects apply it.

#include <string>
#include <string_view>

namespace kalvento::httpx {

// The shortest equivalent of a slash-separated path: repeated "/" merged,
// "." removed, ".." removed with the element before it (and at the root);
// "" becomes ".", and no trailing "/" is kept except for "/".
std::string PathClean(std::string_view path);

// The path the router matches: "/" for "", a leading "/" added, cleaned by
// PathClean, with a trailing "/" kept when the input had one.
std::string CleanPath(std::string_view path);
// Whether CleanPath would give the path back unchanged: it starts with "/"
// and has no empty, "." or ".." segment (but may end in "/").
bool IsCleanPath(std::string_view path);

}  // namespace kalvento::httpx
