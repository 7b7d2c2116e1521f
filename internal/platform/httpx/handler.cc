/*
 * Implements the parts of the handler model that need no transport: bodies held in memory, bounded
 * body reading, path values, cookie parsing, access to optional writer capabilities and status
 * texts. Request::Cookie and Request::Cookies share one parser, ForEachCookie, and differ in their
 * filter and in when their callback stops it. The parser hands out views into the header, which
 * Cookie passes on and Cookies copies. The capability functions ask the writer for its
 * capabilities on each call and answer kErrNotSupported when the pointer they need is null.
 */
#include "internal/platform/httpx/handler.h"

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/httpx/token.h"

namespace kalvento::httpx {
namespace {

class StringBodyImpl : public Body {
 public:
  explicit StringBodyImpl(std::string data) : data_(std::move(data)) {}
  errs::Result<std::size_t> Read(std::span<char> buffer) override {
    // offset_ never passes data_.size(), so the subtraction cannot wrap. Five bytes read through a
    // 3-byte buffer come as 3, 2 and then 0, the end mark.
    const std::size_t n = std::min(buffer.size(), data_.size() - offset_);
    std::copy_n(data_.data() + offset_, n, buffer.data());
    offset_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t offset_ = 0;
};

// Blanks that header lines may carry around values.
std::string_view TrimBlanks(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const std::size_t first = s.find_first_not_of(kBlanks);
  // Text of blanks alone has to leave here, as the length below needs a real first position. For "
  // a b ", first is 2 and the last non-blank is 4, giving the 3 characters "a b".
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

bool ValidCookieValueByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  // Blanks and commas pass; bytes from 0x7F up are refused, so a value with non-ASCII text is
  // skipped.
  return b >= 0x20 && b < 0x7F && c != '"' && c != ';' && c != '\\';
}

// Runs `take` on the pairs of the Cookie header lines in order, while it
// returns true; with a non-empty filter only on pairs of that name. The
// views point into the header.
template <class Take>
void ForEachCookie(const Header& header, std::string_view filter, Take take) {
  for (const auto& [field, line_text] : header.fields()) {
    // Stored names are canonical.
    if (field != "Cookie") continue;
    std::string_view line = TrimBlanks(line_text);
    while (!line.empty()) {
      const std::size_t semi = line.find(';');
      const std::string_view part = TrimBlanks(line.substr(0, semi));
      // Moves past the pair before any check, so each continue below goes on with the next one.
      line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
      if (part.empty()) continue;
      const std::size_t eq = part.find('=');
      const std::string_view name = TrimBlanks(part.substr(0, eq));
      // Only the first "=" separates: "a=b=c" has the value "b=c", and "flag" alone has an empty
      // one. Blanks right after "=" stay in the value.
      std::string_view value =
          eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
      // Lambdas, not the functions' addresses: called through a pointer a
      // byte at a time, the checks of a session cookie were a measurable
      // share of a signed-in request.
      if (name.empty() ||
          !std::all_of(name.begin(), name.end(), [](char c) { return IsTokenByte(c); })) {
        continue;
      }
      // Comes before the value checks, which are then spent only on pairs of the wanted name.
      if (!filter.empty() && name != filter) continue;
      // The size check keeps a lone quote from counting as both ends; it is then refused by the
      // byte check below.
      if (value.size() > 1 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      if (!std::all_of(value.begin(), value.end(),
                       [](char c) { return ValidCookieValueByte(c); })) {
        // A bad value skips just this pair, so a later valid cookie of the same name can still be
        // found.
        continue;
      }
      // Ends the walk over all header lines, not just the current one.
      if (!take(name, value)) return;
    }
  }
}

}  // namespace

std::unique_ptr<Body> StringBody(std::string data) {
  return std::make_unique<StringBodyImpl>(std::move(data));
}

// Fails as a whole: neither a read fault nor an oversized body returns the bytes gathered so far.
// The read that reveals the excess may already have taken bytes beyond the limit from the body.
errs::Result<std::string> ReadAll(Body& body, std::size_t limit) {
  std::string out;
  char buffer[16 * 1024];
  for (;;) {
    KV_ASSIGN_OR_RETURN(const std::size_t n, body.Read(buffer));
    if (n == 0) return out;
    // Written as a subtraction because out.size() + n could overflow with the default limit. With
    // a limit of 10 and 8 bytes held, reading 3 fails and reading 2 passes; the next read then has
    // to return 0.
    if (n > limit - out.size()) return errs::Fail(kErrBodyTooLarge);
    out.append(buffer, n);
  }
}

errs::Result<std::string> ReadUpTo(Body& body, std::size_t limit) {
  std::string out;
  char buffer[16 * 1024];
  while (out.size() < limit) {
    // Never asks for more than is still allowed, so bytes past the limit stay in the body. With a
    // limit of 20000, the first request is for 16384 bytes and, if that is filled, the next for
    // 3616. A limit of 0 reads nothing.
    const std::size_t want = std::min(sizeof buffer, limit - out.size());
    KV_ASSIGN_OR_RETURN(const std::size_t n, body.Read(std::span<char>(buffer, want)));
    if (n == 0) break;
    out.append(buffer, n);
  }
  return out;
}

errs::Result<Target> ParseTarget(std::string_view target) { return urlx::ParseRequestURI(target); }

std::string Request::PathValue(std::string_view name) const {
  const auto it = path_values.find(std::string(name));
  // A wildcard that matched an empty text and a missing one look the same to the caller.
  return it == path_values.end() ? std::string() : it->second;
}

void Request::SetPathValue(std::string_view name, std::string_view value) {
  // A later value for the same name replaces the earlier one.
  path_values.insert_or_assign(std::string(name), std::string(value));
}

Values Request::Query() const { return url.Query(); }

std::optional<std::string_view> Request::Cookie(std::string_view name) const {
  // An empty filter means every name to ForEachCookie, so without this check the first cookie of
  // any name would be returned.
  if (name.empty()) return std::nullopt;
  std::optional<std::string_view> found;
  ForEachCookie(header, name, [&](std::string_view, std::string_view value) {
    found.emplace(value);
    // Stops at the first valid match. A cookie with an empty value still counts as found, unlike
    // std::nullopt.
    return false;
  });
  return found;
}

std::vector<std::pair<std::string, std::string>> Request::Cookies() const {
  std::vector<std::pair<std::string, std::string>> out;
  ForEachCookie(header, "", [&](std::string_view name, std::string_view value) {
    // Copies both texts, so the list outlives changes to the header. Cookies of the same name are
    // all kept.
    out.emplace_back(name, value);
    return true;
  });
  return out;
}

errs::Result<void> Flush(ResponseWriter& w) {
  if (Flusher* f = w.Capabilities().flusher) return f->FlushError();
  return errs::Fail(kErrNotSupported);
}

errs::Result<std::unique_ptr<Conn>> Hijack(ResponseWriter& w) {
  // On success the caller owns the connection through the returned pointer.
  if (Hijacker* h = w.Capabilities().hijacker) return h->Hijack();
  return errs::Fail(kErrNotSupported);
}

errs::Result<void> SetWriteDeadline(ResponseWriter& w, std::chrono::steady_clock::time_point t) {
  // Write and read deadlines share one capability, so a writer offers both or neither.
  if (DeadlineSetter* d = w.Capabilities().deadlines) return d->SetWriteDeadline(t);
  return errs::Fail(kErrNotSupported);
}

errs::Result<void> SetReadDeadline(ResponseWriter& w, std::chrono::steady_clock::time_point t) {
  if (DeadlineSetter* d = w.Capabilities().deadlines) return d->SetReadDeadline(t);
  return errs::Fail(kErrNotSupported);
}

// The views point to string literals and stay valid for the whole run.
std::string_view StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    // Gaps inside the known ranges end here too, such as 306 or 509, so a caller that prints the
    // text must cope with an empty one.
    default:
      return "";
  }
}

}  // namespace kalvento::httpx
