/*
 * Parses route patterns into method, host and path segments and works out how two of them relate.
 * ParsePattern reads the text from left to right and gives byte offsets in its errors.
 * CompareMethods and ComparePaths each describe the first pattern as seen against the second, and
 * Combine merges such results, for the segments of a path as well as for method and path together.
 * ConflictsWith and DescribeConflict both build on that merged result.
 */
#include "internal/platform/httpx/pattern.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "internal/platform/httpx/path.h"
#include "internal/platform/httpx/token.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::httpx {
namespace {

// An identifier: a letter or "_" first, then letters, digits or "_". Bytes
// from 0x80 up count as letters, so non-ASCII names are accepted.
bool ValidWildcardName(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

// When decoding fails the raw text is kept, so a bad escape in a literal segment is not a parse
// error.
std::string Unescaped(std::string_view s) {
  auto decoded = urlx::PathUnescape(s);
  return decoded ? *decoded : std::string(s);
}

errs::Error At(std::size_t offset, const errs::Error& reason) {
  return errs::Errorf("at offset %d: %w", offset, reason);
}

// Gives the relationship as seen from the other pattern; the last three read the same from both
// sides.
Relationship Inverse(Relationship r) {
  switch (r) {
    case Relationship::kMoreGeneral:
      return Relationship::kMoreSpecific;
    case Relationship::kMoreSpecific:
      return Relationship::kMoreGeneral;
    case Relationship::kEquivalent:
    case Relationship::kDisjoint:
    case Relationship::kOverlaps:
      break;
  }
  return r;
}

// The relationship of two patterns from the relationships of two of their
// parts (methods and paths, or successive segments).
Relationship Combine(Relationship r1, Relationship r2) {
  switch (r1) {
    case Relationship::kEquivalent:
      return r2;
    case Relationship::kDisjoint:
      return Relationship::kDisjoint;
    case Relationship::kOverlaps:
      // One disjoint part is enough to keep two patterns apart, so it alone outweighs an overlap.
      return r2 == Relationship::kDisjoint ? Relationship::kDisjoint : Relationship::kOverlaps;
    case Relationship::kMoreGeneral:
    case Relationship::kMoreSpecific:
      if (r2 == Relationship::kEquivalent) return r1;
      // Wider in one part and narrower in the other means that neither pattern contains the other.
      if (r2 == Inverse(r1)) return Relationship::kOverlaps;
      return r2;
  }
  return Relationship::kDisjoint;
}

// multi is tested before wild because a rest-of-path segment has both flags set.
Relationship CompareSegments(const PatternSegment& a, const PatternSegment& b) {
  if (a.multi && b.multi) return Relationship::kEquivalent;
  if (a.multi) return Relationship::kMoreGeneral;
  if (b.multi) return Relationship::kMoreSpecific;
  if (a.wild && b.wild) return Relationship::kEquivalent;
  // A one-segment wildcard never matches the empty segment after a
  // trailing slash.
  if (a.wild) return b.s == "/" ? Relationship::kDisjoint : Relationship::kMoreGeneral;
  if (b.wild) return a.s == "/" ? Relationship::kDisjoint : Relationship::kMoreSpecific;
  return a.s == b.s ? Relationship::kEquivalent : Relationship::kDisjoint;
}

}  // namespace

std::vector<std::string> Pattern::WildcardNames() const {
  std::vector<std::string> names;
  for (const PatternSegment& seg : segments) {
    // The segment of a trailing slash is wild but has no name, so it captures nothing.
    if (seg.wild && !seg.s.empty()) names.push_back(seg.s);
  }
  return names;
}

errs::Result<Pattern> ParsePattern(std::string_view text) {
  if (text.empty()) return errs::Fail(errs::New("empty pattern"));
  Pattern p;
  p.text = std::string(text);
  std::size_t off = 0;

  std::string_view rest = text;
  if (const std::size_t blank = text.find_first_of(" \t"); blank != std::string_view::npos) {
    p.method = std::string(text.substr(0, blank));
    rest = text.substr(blank + 1);
    // If only blanks follow the method, the search gives npos and the min leaves rest empty, which
    // then fails for want of a "/".
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    if (!std::all_of(p.method.begin(), p.method.end(), IsTokenByte)) {
      return errs::Fail(At(0, errs::Errorf("invalid method %q", p.method)));
    }
    off = p.method.size() + 1;
  }
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) {
    return errs::Fail(At(off, errs::New("host/path missing /")));
  }
  p.host = std::string(rest.substr(0, slash));
  rest = rest.substr(slash);
  if (const std::size_t brace = p.host.find('{'); brace != std::string::npos) {
    return errs::Fail(At(off + brace, errs::New("host contains '{' (missing initial '/'?)")));
  }
  off += slash;
  // Requests are matched by their cleaned path, so an unclean pattern could
  // never match (CONNECT requests are not cleaned).
  if (!p.method.empty() && p.method != "CONNECT" && rest != CleanPath(rest)) {
    return errs::Fail(At(off, errs::New("non-CONNECT pattern with unclean path can never match")));
  }

  std::set<std::string, std::less<>> seen;
  // On each pass rest starts with "/", because every segment is cut off just before the next
  // slash.
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the "/"
    // Computed from what is still unread: for the second wildcard of "/{a}/{a}" that is 8 - 3 = 5.
    off = text.size() - rest.size();
    if (rest.empty()) {
      // A trailing slash: "/static/" becomes the literal "static" and this nameless rest-of-path
      // wildcard.
      p.segments.push_back({"", true, true});
      break;
    }
    const std::size_t end = std::min(rest.find('/'), rest.size());
    const std::string_view seg = rest.substr(0, end);
    rest = rest.substr(end);
    const std::size_t brace = seg.find('{');
    if (brace == std::string_view::npos) {
      p.segments.push_back({Unescaped(seg), false, false});
      continue;
    }
    if (brace != 0) {
      return errs::Fail(At(off, errs::New("bad wildcard segment (must start with '{')")));
    }
    if (seg.back() != '}') {
      return errs::Fail(At(off, errs::New("bad wildcard segment (must end with '}')")));
    }
    // The segment starts with "{" and ends with "}", so it has at least two bytes and the
    // subtraction cannot wrap.
    std::string_view name = seg.substr(1, seg.size() - 2);
    if (name == "$") {
      if (!rest.empty()) return errs::Fail(At(off, errs::New("{$} not at end")));
      // Kept as a literal "/", which CompareSegments treats as disjoint from a one-segment
      // wildcard.
      p.segments.push_back({"/", false, false});
      break;
    }
    const bool multi = name.ends_with("...");
    // "{...}" leaves an empty name here, which is refused below.
    if (multi) name.remove_suffix(3);
    if (multi && !rest.empty()) {
      return errs::Fail(At(off, errs::New("{...} wildcard not at end")));
    }
    if (name.empty()) return errs::Fail(At(off, errs::New("empty wildcard")));
    if (!ValidWildcardName(name)) {
      return errs::Fail(At(off, errs::Errorf("bad wildcard name %q", name)));
    }
    if (!seen.emplace(name).second) {
      return errs::Fail(At(off, errs::Errorf("duplicate wildcard name %q", name)));
    }
    p.segments.push_back({std::string(name), true, multi});
  }
  return p;
}

Relationship CompareMethods(const Pattern& a, const Pattern& b) {
  if (a.method == b.method) return Relationship::kEquivalent;
  if (a.method.empty()) return Relationship::kMoreGeneral;
  if (b.method.empty()) return Relationship::kMoreSpecific;
  // GET also matches HEAD.
  if (a.method == "GET" && b.method == "HEAD") return Relationship::kMoreGeneral;
  if (b.method == "GET" && a.method == "HEAD") return Relationship::kMoreSpecific;
  return Relationship::kDisjoint;
}

Relationship ComparePaths(const Pattern& a, const Pattern& b) {
  const bool a_multi = a.LastSegment().multi;
  const bool b_multi = b.LastSegment().multi;
  // Without a rest-of-path wildcard a pattern matches one fixed number of segments.
  if (a.segments.size() != b.segments.size() && !a_multi && !b_multi) {
    return Relationship::kDisjoint;
  }
  Relationship rel = Relationship::kEquivalent;
  const std::size_t common = std::min(a.segments.size(), b.segments.size());
  for (std::size_t i = 0; i < common; ++i) {
    // For "/a/{x}" against "/{y}/b" the first segment gives kMoreSpecific and the second
    // kMoreGeneral, which combine to kOverlaps.
    rel = Combine(rel, CompareSegments(a.segments[i], b.segments[i]));
    if (rel == Relationship::kDisjoint) return rel;
  }
  if (a.segments.size() == b.segments.size()) return rel;
  // The shorter pattern can only match the longer one's paths with its
  // rest-of-path wildcard, which is more general than what is left.
  if (a.segments.size() < b.segments.size() && a_multi) {
    return Combine(rel, Relationship::kMoreGeneral);
  }
  if (b.segments.size() < a.segments.size() && b_multi) {
    return Combine(rel, Relationship::kMoreSpecific);
  }
  // Here only the longer pattern has a rest-of-path wildcard, as with "/a" and "/a/b/", and the
  // shorter one cannot reach its depth.
  return Relationship::kDisjoint;
}

bool ConflictsWith(const Pattern& a, const Pattern& b) {
  // With different hosts (or one without a host) either the host decides or
  // the patterns never meet.
  if (a.host != b.host) return false;
  const Relationship m = CompareMethods(a, b);
  if (m == Relationship::kDisjoint) return false;
  // "/a" against "GET /{x}" is more general by method and more specific by path, so the result is
  // kOverlaps, a conflict. If one pattern simply contains the other, the narrower one wins.
  const Relationship rel = Combine(m, ComparePaths(a, b));
  return rel == Relationship::kEquivalent || rel == Relationship::kOverlaps;
}

std::string DescribeConflict(const Pattern& a, const Pattern& b) {
  const Relationship m = CompareMethods(a, b);
  const Relationship p = ComparePaths(a, b);
  if (Combine(m, p) == Relationship::kEquivalent) {
    return a.text + " matches the same requests as " + b.text;
  }
  if (p == Relationship::kOverlaps) {
    return a.text + " and " + b.text +
           " both match some paths, but neither is more specific than the other";
  }
  if (m == Relationship::kMoreGeneral && p == Relationship::kMoreSpecific) {
    return a.text + " matches more methods than " + b.text +
           ", but has a more specific path pattern";
  }
  // For a pair that ConflictsWith accepts, this is the one case left. For other pairs the sentence
  // would not hold, so call this only after a conflict was found.
  return a.text + " matches fewer methods than " + b.text + ", but has a more general path pattern";
}

}  // namespace kalvento::httpx
