#include "internal/httpapi/webstatic/clip_path.h"

#include "internal/platform/utf8/utf8.h"

namespace kalvento::httpapi::webstatic {
namespace {

constexpr std::size_t kClipLimit = 120;

}  // namespace

std::string ClipPath(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) c = '?';
  }
  if (out.size() <= kClipLimit) return out;
  std::size_t n = kClipLimit;
  while (n > 0 && !utf8::Valid(std::string_view(out).substr(0, n))) --n;
  out.resize(n);
  return out + "\u2026";
}

}  // namespace kalvento::httpapi::webstatic
