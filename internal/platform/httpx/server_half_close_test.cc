// Clients that send their request and then shut their side for sending,
// one connection after another on a server with short deadlines and a
// single I/O thread: whatever the connections before left behind (refusals,
// chunked bodies, bodies cut by the client's end, heads that never end),
// every request that arrived whole is answered and every connection is
// ended at once, never by one of the server's deadlines.

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "internal/platform/httpx/httpxtest/body_length.h"
#include "internal/platform/httpx/server_test_support.h"

namespace kalvento::httpx {
namespace {

using namespace std::chrono_literals;
using servertest::RawClient;
using servertest::TestServer;

// The final statuses of the answers in `in`, in order; informational ones
// are left out and an answer without a length runs to the end.
std::vector<int> Statuses(std::string_view in) {
  std::vector<int> out;
  for (;;) {
    const std::size_t head_end = in.find("\r\n\r\n");
    if (head_end == std::string_view::npos || !in.starts_with("HTTP/1.")) return out;
    const int status = std::atoi(std::string(in.substr(9, 3)).c_str());
    const std::string_view head = in.substr(0, head_end);
    in.remove_prefix(head_end + 4);
    if (status / 100 == 1) continue;
    out.push_back(status);
    const std::size_t cl = head.find("\r\nContent-Length: ");
    if (cl == std::string_view::npos) return out;
    const std::size_t length = std::stoul(std::string(head.substr(cl + 18)));
    in.remove_prefix(std::min(in.size(), length));
  }
}

std::string OneByteChunks(std::string_view body) {
  std::string out = "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (char c : body) out += std::string("1\r\n") + c + "\r\n";
  return out + "0\r\n\r\n";
}

TEST(ResilienceHalfClosedConnectionsTest, EachIsAnsweredAndEndedAtOnceWhateverCameBefore) {
  ServerOptions o;
  o.read_header_timeout = 3s;
  o.read_timeout = 5s;
  o.idle_timeout = 5s;
  o.io_threads = 1;
  o.error_log = logx::Logger();
  o.handler = servertest::BodyLengthHandler();
  TestServer server(std::move(o));

  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> statuses;
  };
  const std::vector<Case> cases = {
      {"plain GET", "GET /e/0 HTTP/1.1\r\nHost: h\r\nX-Pad: \r\n\r\n", {200}},
      {"one-byte chunks", OneByteChunks("abcdef"), {200}},
      {"garbage", std::string("p\0\0\0", 4), {400}},
      {"no host", "GET / HTTP/1.1\r\n\r\n", {400}},
      {"unknown expectation", "GET / HTTP/1.1\r\nHost: h\r\nExpect: x\r\n\r\n", {417}},
      {"body cut by the end", "POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 9\r\n\r\nabc", {200}},
      {"head cut by the end", "GET /cut HTTP/1.1\r\nHost: h\r\n", {}},
      {"pipelined", "GET /a HTTP/1.1\r\nHost: h\r\n\r\n" + OneByteChunks("xy"), {200, 200}},
      {"go-ahead asked",
       "POST /g HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n"
       "Content-Length: 2\r\n\r\nok",
       {200}},
      {"HTTP/1.0", "GET /old HTTP/1.0\r\n\r\n", {200}},
      {"body left to the server",
       "POST /unread HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc",
       {200}},
  };
  // The cases in an order that mixes them differently each round; the same
  // order on every run.
  constexpr int kRounds = 150;
  unsigned next = 1;
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      next = next * 1103515245u + 12345u;
      const Case& c = cases[(next >> 16) % cases.size()];
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      // Well inside the head deadline: a connection that waits for one
      // shows as a read that times out.
      RawClient client(server.port(), 2000ms);
      ASSERT_TRUE(client.connected());
      ASSERT_TRUE(client.Send(c.bytes));
      ASSERT_EQ(::shutdown(client.fd(), SHUT_WR), 0);
      const std::string answers = client.ReadAll();
      ASSERT_FALSE(client.timed_out()) << "still open after 2 s, received: " << answers;
      ASSERT_EQ(Statuses(answers), c.statuses) << answers;
    }
  }
}

// The end of the client's sending is all a client that hangs up shows, so
// it ends the request's context. A handler that then gives up without a
// word, as the request budget does, leaves the client without an answer:
// the connection ends at once, never with an empty success.
TEST(ResilienceHalfClosedConnectionsTest, AHandlerGivingUpOnItsClientSendsNothing) {
  ServerOptions o;
  o.error_log = logx::Logger();
  o.handler = [](ResponseWriter& w, Request& r) {
    if (r.body) errs::Discard(ReadAll(*r.body));
    // Long enough for the client's end of sending to arrive meanwhile.
    if (r.context.WaitFor(2s)) return;
    w.WriteHeader(401);
    errs::Discard(w.Write("refused"));
  };
  TestServer server(std::move(o));
  const std::pair<const char*, std::string> cases[] = {
      {"without a body", "GET /api/v1/orders HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"with a body", "POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nok"},
      {"chunked", OneByteChunks("abc")},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    RawClient client(server.port(), 1000ms);
    ASSERT_TRUE(client.Send(bytes));
    ASSERT_EQ(::shutdown(client.fd(), SHUT_WR), 0);
    const std::string answer = client.ReadAll();
    EXPECT_FALSE(client.timed_out()) << "not ended within 1 s";
    EXPECT_EQ(answer, "");
  }
}

}  // namespace
}  // namespace kalvento::httpx
