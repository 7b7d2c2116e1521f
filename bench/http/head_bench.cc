// The server's request and answer heads, in one process, each pair of sides
// interleaved; run by hand: build/bench/http/head_bench.
// - Reading a browser's signed-in GET: the scan that builds plain heads
//   itself, next to the same scan followed by the general parser (what
//   every head took before).
// - Writing an API answer's head: the handler's fields sent in one pass with
//   the server's framing, Connection and Date, next to the same fields first
//   edited in place (Del, Set, Has) and then sent.

#include <cstdio>
#include <string>

#include "bench/common/compare.h"
#include "internal/platform/httpx/server_reader.h"
#include "internal/platform/httpx/server_response.h"

namespace {

using kalvento::httpx::Header;
using kalvento::httpx::srv::AppendEditedHead;
using kalvento::httpx::srv::CurrentHTTPDate;
using kalvento::httpx::srv::FindAnswerFields;
using kalvento::httpx::srv::HeadEdits;
using kalvento::httpx::srv::HeadParse;
using kalvento::httpx::srv::HeadRoute;
using kalvento::httpx::srv::ParseRequestHead;

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

const std::string& BrowserHead() {
  static const std::string head =
      "GET /api/v1/auth/session HTTP/1.1\r\n"
      "Host: pharmacy.example:8443\r\n"
      "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0\r\n"
      "Accept: application/json\r\n"
      "Accept-Language: de-DE,de;q=0.8,en-US;q=0.5,en;q=0.3\r\n"
      "Accept-Encoding: gzip, deflate, br\r\n"
      "Referer: https://pharmacy.example:8443/orders\r\n"
      "Connection: keep-alive\r\n"
      "Cookie: kalvento_session=" +
      std::string(180, 'k') +
      "\r\n"
      "Sec-Fetch-Dest: empty\r\n"
      "Sec-Fetch-Mode: cors\r\n"
      "Sec-Fetch-Site: same-origin\r\n"
      "\r\n";
  return head;
}

std::string Parse(HeadRoute route) {
  const HeadParse p = ParseRequestHead(BrowserHead(), kMaxHeaderBytes, route);
  if (p.outcome != HeadParse::Outcome::kComplete || p.head.header.fields().size() != 11) {
    return "the head was not read";
  }
  return "";
}

// The fields an API answer of the session view carries.
const Header& AnswerFields() {
  static const Header h = [] {
    Header f;
    f.Add("Content-Type", "application/json; charset=utf-8");
    f.Add("Cache-Control", "no-store");
    f.Add("X-Content-Type-Options", "nosniff");
    f.Add("X-Frame-Options", "DENY");
    f.Add("Referrer-Policy", "no-referrer");
    f.Add("Strict-Transport-Security", "max-age=31536000");
    f.Add("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
    f.Add("Cross-Origin-Opener-Policy", "same-origin");
    f.Add("Vary", "Cookie");
    f.Add("X-Request-Id", "01JF3Z8W5R2V6K9N4T7Q0B1C3D");
    return f;
  }();
  return h;
}

std::string out;  // kept between operations, as the connection keeps its buffer

std::string WriteOnePass() {
  const Header h = AnswerFields();  // the server copies the handler's fields either way
  const auto found = FindAnswerFields(h);
  HeadEdits edits;
  edits.content_length = 281;
  edits.date = !found.date;
  out.clear();
  AppendEditedHead(out, true, 200, h, edits, 281);
  return "";
}

std::string WriteEditedInPlace() {
  Header h = AnswerFields();
  h.Del("Transfer-Encoding");
  h.Set("Content-Length", std::to_string(281));
  if (h.Find("Connection") == "close" || !h.Has("Content-Length")) return "unexpected";
  if (!h.Has("Date")) h.Set("Date", CurrentHTTPDate());
  out.clear();
  AppendEditedHead(out, true, 200, h, HeadEdits(), 281);
  return "";
}

}  // namespace

int main() {
  kalvento::bench::Options o;
  o.program = "head_bench";
  o.name = "ParseRequestHead/browser GET (plain path vs general parser)";
  o.peer_in_process = true;
  const kalvento::bench::Figures f = kalvento::bench::Compare(
      o, {.name = "plain", .op = [] { return Parse(HeadRoute::kAny); }},
      {.name = "general", .op = [] { return Parse(HeadRoute::kGeneral); }});
  kalvento::bench::Options w;
  w.program = "head_bench";
  w.name = "answer head/session view (one pass vs edited in place)";
  w.peer_in_process = true;
  const kalvento::bench::Figures g = kalvento::bench::Compare(
      w, {.name = "one pass", .op = WriteOnePass}, {.name = "in place", .op = WriteEditedInPlace});
  return f.ok && g.ok ? 0 : 1;
}
