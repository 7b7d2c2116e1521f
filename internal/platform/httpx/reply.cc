#include "internal/platform/httpx/reply.h"

#include <string>
#include <string_view>
#include <utility>

#include "internal/platform/httpx/path.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::httpx {
namespace {

std::string HexEscapeNonASCII(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

}  // namespace

std::string HTMLEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

void Error(ResponseWriter& w, std::string_view text, int code) {
  Header& h = w.header();
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(code);
  std::string body(text);
  body.push_back('\n');
  errs::Discard(w.Write(body));
}

void NotFound(ResponseWriter& w, Request&) { Error(w, "404 page not found", 404); }

Handler NotFoundHandler() { return NotFound; }

void Redirect(ResponseWriter& w, const Request& r, std::string_view url_text, int code) {
  std::string url(url_text);
  if (const auto parsed = urlx::Parse(url);
      parsed && parsed->scheme.empty() && parsed->host.empty()) {
    // A relative target is resolved here rather than by the client.
    const std::string old_path = r.url.path.empty() ? "/" : r.url.path;
    if (url.empty() || url.front() != '/') {
      url = old_path.substr(0, old_path.rfind('/') + 1) + url;
    }
    std::string query;
    if (const std::size_t q = url.find('?'); q != std::string::npos) {
      query = url.substr(q);
      url.resize(q);
    }
    const bool trailing = url.ends_with('/');
    url = PathClean(url);
    if (trailing && !url.ends_with('/')) url.push_back('/');
    url += query;
  }

  Header& h = w.header();
  const bool had_content_type = h.Has("Content-Type");
  h.Set("Location", HexEscapeNonASCII(url));
  if (!had_content_type && (r.method == "GET" || r.method == "HEAD")) {
    h.Set("Content-Type", "text/html; charset=utf-8");
  }
  w.WriteHeader(code);
  // Old clients may not follow a redirect on their own: they get a link.
  if (!had_content_type && r.method == "GET") {
    errs::Discard(w.Write("<a href=\"" + HTMLEscape(url) + "\">" + std::string(StatusText(code)) +
                          "</a>.\n\n"));
  }
}

Handler RedirectHandler(std::string url, int code) {
  return [url = std::move(url), code](ResponseWriter& w, Request& r) { Redirect(w, r, url, code); };
}

}  // namespace kalvento::httpx
