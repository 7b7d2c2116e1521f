/*
 * Cleans slash-separated paths by their text alone. CleanPath roots its input, lets PathClean do
 * the work and puts back the trailing slash that it drops, while IsCleanPath reaches the same
 * verdict by scanning the segments without building a string.
 */
#include "internal/platform/httpx/path.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace kalvento::httpx {

std::string PathClean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  const std::size_t n = path.size();
  std::string out;
  out.reserve(n);
  std::size_t r = 0;
  // Position in out up to which ".." cannot go back.
  std::size_t dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      // Removes the last element and its slash: "/a/b" becomes "/a", and "/a" becomes "/".
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && out.back() != '/') out.pop_back();
        if (out.size() > dotdot && out.back() == '/') out.pop_back();
      } else if (!rooted) {
        // A relative path keeps a ".." it cannot resolve, and dotdot moves past it so that a later
        // ".." does not remove it.
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string p(path);
  if (p.front() != '/') p.insert(p.begin(), '/');
  std::string cleaned = PathClean(p);
  if (p.back() == '/' && cleaned != "/") cleaned.push_back('/');
  return cleaned;
}

bool IsCleanPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  std::size_t start = 1;
  while (start < path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view seg = path.substr(start, end - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    // After a trailing slash start equals the size and the loop ends, so "/a/" passes, while
    // "/a//" still meets an empty segment.
    start = end + 1;
  }
  return true;
}

}  // namespace kalvento::httpx
