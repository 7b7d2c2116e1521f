// The server's reading of a request head: a browser's signed-in GET, read
// by the scan that builds plain heads itself, next to the same scan followed
// by the general parser (what every head took before). In one process, the
// two sides in interleaved pairs; run by hand: build/bench/http/head_bench.

#include <cstdio>
#include <string>

#include "bench/common/compare.h"
#include "internal/platform/httpx/server_reader.h"

namespace {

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

}  // namespace

int main() {
  kalvento::bench::Options o;
  o.program = "head_bench";
  o.name = "ParseRequestHead/browser GET (plain path vs general parser)";
  o.peer_in_process = true;
  const kalvento::bench::Figures f = kalvento::bench::Compare(
      o, {.name = "plain", .op = [] { return Parse(HeadRoute::kAny); }},
      {.name = "general", .op = [] { return Parse(HeadRoute::kGeneral); }});
  return f.ok ? 0 : 1;
}
