#pragma once

// Route patterns of the request router: "[METHOD ][HOST]/[PATH]" with
// "{name}" (one segment), "{name...}" (the rest of the path) and "{$}" (end
// of the path after a trailing slash) wildcards, and how two patterns relate
// (which one is more specific, or whether they conflict).

#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errs/errs.h"

namespace kalvento::httpx {

struct PatternSegment {
  // Literal text (unescaped), the wildcard's name, or "/" for "{$}"; "" for
  // the anonymous rest-of-path of a trailing slash.
  std::string s;
  bool wild = false;
  bool multi = false;
};

struct Pattern {
  std::string text;  // as registered
  std::string method;
  std::string host;
  std::vector<PatternSegment> segments;  // never empty
  std::string where;                     // registration site, for conflict messages

  const PatternSegment& LastSegment() const { return segments.back(); }
  // Names of the wildcards that capture a value, in path order.
  std::vector<std::string> WildcardNames() const;
};

// Parses a pattern; faults read "at offset N: reason".
errs::Result<Pattern> ParsePattern(std::string_view text);

enum class Relationship { kEquivalent, kMoreGeneral, kMoreSpecific, kDisjoint, kOverlaps };

// How the requests a matches relate to those b matches, by method and path.
Relationship CompareMethods(const Pattern& a, const Pattern& b);
Relationship ComparePaths(const Pattern& a, const Pattern& b);
// Whether a and b can match the same request without one being more
// specific than the other (the router could not choose).
bool ConflictsWith(const Pattern& a, const Pattern& b);
// Why two conflicting patterns conflict, in one sentence.
std::string DescribeConflict(const Pattern& a, const Pattern& b);

}  // namespace kalvento::httpx
