// Pipelined requests whose bytes arrive in two reads, cut at every byte
// boundary, on thousands of connections at once: every request is answered
// as soon as its last byte has arrived, whatever the boundaries and however
// the completion of one read races the start of the next. A lost hand-off
// shows as an answer that waits for a deadline instead.

#include <fcntl.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/httpx/server_test_support.h"

namespace kalvento::httpx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bodiless and body requests, the one with a body waited for by the
// handler, the last one closing the connection.
constexpr std::string_view kPipeline =
    "GET /a HTTP/1.1\r\nHost: x\r\n\r\n"
    "POST /unread HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
    "POST /c HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc"
    "POST /d HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
    "GET /e HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
constexpr int kRequests = 5;

// Where each request's last byte is, so that its answer can be timed from
// the read that completed it.
std::vector<std::size_t> RequestEnds() {
  std::vector<std::size_t> ends;
  for (std::string_view end : {"POST /c", "POST /d", "GET /e"}) {
    ends.push_back(kPipeline.find(end));
  }
  ends.insert(ends.begin(), kPipeline.find("POST /unread"));
  ends.push_back(kPipeline.size());
  return ends;
}

// The machine's own lateness: a thread that naps 5 ms at a time records how
// much later than asked it woke. An answer delayed while the whole machine
// was starved is not the server's fault.
class PipelineStarvation {
 public:
  PipelineStarvation()
      : watch_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            const auto asked = Clock::now() + 5ms;
            std::this_thread::sleep_until(asked);
            const auto late = Clock::now() - asked;
            if (late > 20ms) {
              last_starved_.store(Clock::now().time_since_epoch().count());
            }
          }
        }) {}
  // Whether the machine was starved at any time since `since`.
  bool Since(Clock::time_point since) const {
    return Clock::time_point(Clock::duration(last_starved_.load())) >= since;
  }

 private:
  std::atomic<Clock::rep> last_starved_{0};
  std::jthread watch_;
};

struct PipelineConn {
  int fd = -1;
  std::size_t cut = 0;  // the first read ends before this byte
  int sent = 0;         // pieces sent
  Clock::time_point piece_sent[2];
  std::string received;
  int answers = 0;
  bool done = false;
};

// The number of complete answers at the start of `in` (each with a
// Content-Length).
int CountPipelinedAnswers(std::string_view in) {
  int n = 0;
  for (;;) {
    const std::size_t head_end = in.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return n;
    if (in.starts_with("HTTP/1.1 100 ")) {  // the go-ahead for a body
      in.remove_prefix(head_end + 4);
      continue;
    }
    const std::size_t cl = in.find("Content-Length: ");
    if (cl == std::string_view::npos || cl > head_end) return n;
    const std::size_t length = std::stoul(std::string(in.substr(cl + 16, 8)));
    if (in.size() < head_end + 4 + length) return n;
    in.remove_prefix(head_end + 4 + length);
    ++n;
  }
}

TEST(ServerPipelineTest, EveryRequestIsAnsweredOnceItsLastByteArrives) {
  ServerOptions options;
  // A lost hand-off would otherwise end with one of these.
  options.read_header_timeout = 30s;
  options.read_timeout = 30s;
  options.idle_timeout = 30s;
  // Some answers come from the I/O thread itself, the rest from workers.
  options.runs_inline = [](std::string_view, std::string_view path) { return path == "/a"; };
  options.handler = [](ResponseWriter& w, Request& r) {
    std::string body;
    // One handler leaves its body to the server.
    if (r.body && r.url.path != "/unread") {
      char buf[64];
      for (;;) {
        auto n = r.body->Read(buf);
        if (!n || *n == 0) break;
        body.append(buf, *n);
      }
    }
    w.header().Set("Content-Length", std::to_string(r.url.path.size() + body.size()));
    errs::Discard(w.Write(r.url.path + body));
  };
  servertest::TestServer server(std::move(options));
  const std::vector<std::size_t> ends = RequestEnds();

  PipelineStarvation starvation;
  constexpr int kRounds = 16;
  constexpr std::size_t kInFlight = 64;
  std::vector<std::size_t> cuts;
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t cut = 1; cut < kPipeline.size(); ++cut) cuts.push_back(cut);
  }
  std::size_t next = 0, late = 0, excused = 0;
  std::chrono::nanoseconds worst{0};
  std::vector<PipelineConn> open;
  while (next < cuts.size() || !open.empty()) {
    while (open.size() < kInFlight && next < cuts.size()) {
      PipelineConn c;
      c.cut = cuts[next++];
      c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int one = 1;
      ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<std::uint16_t>(server.port()));
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::connect(c.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
      ::fcntl(c.fd, F_SETFL, O_NONBLOCK);
      open.push_back(std::move(c));
    }
    // The two pieces of each connection go out on two turns of this loop,
    // so that the server mostly reads them apart.
    for (PipelineConn& c : open) {
      if (c.sent == 2) continue;
      const std::string_view piece =
          c.sent == 0 ? kPipeline.substr(0, c.cut) : kPipeline.substr(c.cut);
      ASSERT_EQ(::send(c.fd, piece.data(), piece.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(piece.size()));
      c.piece_sent[c.sent++] = Clock::now();
    }
    std::vector<pollfd> fds;
    for (const PipelineConn& c : open) fds.push_back({c.fd, POLLIN, 0});
    ASSERT_GE(::poll(fds.data(), fds.size(), 10), 0);
    const auto now = Clock::now();
    for (std::size_t i = 0; i < open.size(); ++i) {
      PipelineConn& c = open[i];
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char buf[4096];
        for (;;) {
          const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
          if (n > 0) {
            c.received.append(buf, static_cast<std::size_t>(n));
            continue;
          }
          if (n == 0) c.done = true;
          break;
        }
      }
      // Each answer newly complete is timed from the piece that completed
      // its request (or from the piece still to go, not yet sent).
      const int answers = CountPipelinedAnswers(c.received);
      for (; c.answers < answers; ++c.answers) {
        const int piece = ends[static_cast<std::size_t>(c.answers)] <= c.cut ? 0 : 1;
        if (c.sent <= piece) {
          ADD_FAILURE() << "answer " << c.answers << " before its request was complete, cut "
                        << c.cut;
          continue;
        }
        const auto waited = now - c.piece_sent[piece];
        worst = std::max(worst, waited);
        if (waited <= 100ms) continue;
        // A starved machine may delay an answer for a while, never for the
        // seconds a missed hand-off costs.
        if (waited <= 1s && starvation.Since(c.piece_sent[piece])) {
          ++excused;
          continue;
        }
        ++late;
        ADD_FAILURE() << "answer " << c.answers << " came after "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
                      << " ms, cut " << c.cut;
      }
      if (!c.done && c.sent == 2 && now - c.piece_sent[1] > 5s) {
        ADD_FAILURE() << "no end after 5 s, cut " << c.cut << ", " << c.answers << " answers";
        c.done = true;
      }
    }
    std::erase_if(open, [&](PipelineConn& c) {
      if (!c.done) return false;
      EXPECT_EQ(c.answers, kRequests) << "cut " << c.cut << ": " << c.received;
      ::close(c.fd);
      return true;
    });
    if (late > 10) break;
  }
  for (PipelineConn& c : open) ::close(c.fd);
  std::printf("%zu connections, worst answer after %.1f ms, %zu late while starved\n", cuts.size(),
              std::chrono::duration<double, std::milli>(worst).count(), excused);
}

}  // namespace
}  // namespace kalvento::httpx
