/*
 * Picks the Content-Type for a bundle path by cutting out its extension, folding it to lower case
 * and finding that in a fixed table; a path without an extension or with an unlisted one gets the
 * octet-stream fallback.
 */
#include "webbundle/content_types.h"

#include "internal/platform/textfold/textfold.h"

namespace kalvento::webbundle {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

// The suffix from the final "." of the final "/"-separated element; empty
// when that element has no ".".
std::string_view Extension(std::string_view name) {
  // Counts from size() down to 1 and reads name[i - 1], since an unsigned index can't drop below
  // zero; an empty name skips the loop.
  for (std::size_t i = name.size(); i > 0; --i) {
    const char c = name[i - 1];
    if (c == '/') break;
    if (c == '.') return name.substr(i - 1);
  }
  return {};
}

}  // namespace

const std::map<std::string, std::string, std::less<>>& ContentTypes() {
  static const std::map<std::string, std::string, std::less<>> table{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
  };
  return table;
}

std::string_view ContentTypeOf(std::string_view file_name) {
  const std::string_view ext = Extension(file_name);
  if (ext.empty()) return kOctetStream;
  const auto& table = ContentTypes();
  const auto it = table.find(textfold::Lower(ext));
  // The view points into the static table, so it stays valid after the call returns.
  return it == table.end() ? kOctetStream : std::string_view(it->second);
}

}  // namespace kalvento::webbundle
