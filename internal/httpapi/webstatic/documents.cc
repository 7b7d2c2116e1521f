#include "internal/httpapi/webstatic/documents.h"

#include <re2/re2.h>

#include <cctype>

#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/sha256.h"

namespace kalvento::httpapi::webstatic {
namespace {

// A local script or stylesheet reference: a double-quoted src or href whose
// value begins with a single "/" and carries no query.
const RE2& AssetReference() {
  static const RE2 re(R"re(((?:src|href)=")(/[^/"?][^"?]*\.(?:js|css))("))re");
  return re;
}

// A file name that already ends in a content hash.
const RE2& HashedName() {
  static const RE2 re(R"re(-[A-Za-z0-9_-]{8}\.(?:js|css)$)re");
  return re;
}

// A whole script element, or a link or meta tag, across line breaks.
const RE2& HeadElement() {
  static const RE2 re(R"re((?is)(<script\b[^>]*>.*?</script>|<(?:link|meta)\b[^>]*>))re");
  return re;
}

const RE2& KeptMeta() {
  static const RE2 re(R"re((?i)name\s*=\s*["']?(?:theme-color|color-scheme)\b)re");
  return re;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view Extension(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

bool ReferencesLocalAsset(std::string_view element) {
  return RE2::PartialMatch(element, AssetReference());
}

bool KeptInLoginDocument(std::string_view element) {
  const std::string lower = Lower(element);
  if (lower.starts_with("<script")) return ReferencesLocalAsset(element);
  if (lower.starts_with("<link")) {
    return lower.find(R"(rel="stylesheet")") != std::string::npos && ReferencesLocalAsset(element);
  }
  if (lower.starts_with("<meta")) return RE2::PartialMatch(lower, KeptMeta());
  return false;
}

}  // namespace

std::string AssetStamp(const webui::Tree& tree) {
  std::string lines;
  tree.Walk([&](const webui::File& f) {
    const std::string ext = Lower(Extension(f.name));
    if (ext != ".js" && ext != ".css") return;
    lines.append(f.name);
    lines.push_back(':');
    lines.append(encoding::EncodeHex(ossl::SHA256(f.data)));
    lines.push_back('\n');
  });
  return encoding::EncodeHex(ossl::SHA256(lines)).substr(0, 12);
}

std::string WithStampedAssets(std::string_view document, std::string_view stamp) {
  if (stamp.empty()) return std::string(document);
  std::string out;
  re2::StringPiece rest(document.data(), document.size());
  re2::StringPiece head, path, close;
  const char* copied = document.data();
  while (RE2::FindAndConsume(&rest, AssetReference(), &head, &path, &close)) {
    out.append(copied, head.data());
    out.append(head.data(), head.size());
    out.append(path.data(), path.size());
    if (!RE2::PartialMatch(path, HashedName())) {
      out.append("?v=");
      out.append(stamp);
    }
    out.append(close.data(), close.size());
    copied = close.data() + close.size();
  }
  out.append(copied, document.data() + document.size());
  return out;
}

std::string LoginDocument(std::string_view index) {
  std::string out =
      "<!doctype html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"robots\" content=\"noindex, nofollow\">\n<title>Kalvento</title>\n";
  re2::StringPiece rest(index.data(), index.size());
  re2::StringPiece element;
  while (RE2::FindAndConsume(&rest, HeadElement(), &element)) {
    if (KeptInLoginDocument(std::string_view(element.data(), element.size()))) {
      out.append(element.data(), element.size());
      out.push_back('\n');
    }
  }
  out += "</head>\n<body>\n<div id=\"app\"></div>\n</body>\n</html>\n";
  return out;
}

}  // namespace kalvento::httpapi::webstatic
