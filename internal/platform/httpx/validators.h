#pragma once

// Entity tags and the If-None-Match field of a conditional GET: whether the
// client already holds the answer it would get.

#include <string_view>

namespace kalvento::httpx {

// Whether one If-None-Match field line names etag (a quoted entity tag,
// strong or weak) or is "*". Tags are compared weakly, so "W/" on either
// side is ignored. A line that is not a list of entity tags matches
// nothing: a client that sent something unreadable gets the full answer.
bool NoneMatchNames(std::string_view field, std::string_view etag);

}  // namespace kalvento::httpx
