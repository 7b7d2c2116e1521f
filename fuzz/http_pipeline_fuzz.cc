// Pipelined requests to a real server over loopback, their bytes cut into
// reads where the input says, on a few connections at once that each carry
// one of the input's pieces, each connection half-closed by the client once
// its bytes are out (at once, or after the answers came): every request
// whose bytes have all arrived is answered within a second, where the
// server's own deadlines are a few seconds, none is answered that did not
// arrive whole, and a half-closed connection is ended by the server within a
// second of its last answer. The server is made once per process, so each
// input meets what the inputs before it left behind; each input opens its
// own connections.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "internal/platform/httpx/httpxtest/body_length.h"
#include "internal/platform/httpx/server.h"
#include "internal/platform/httpx/server_reader.h"

namespace kalvento::fuzz {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHeaderBytes = 4096;
constexpr auto kStall = 1s;

// The server every input talks to, closed when the process ends.
class Served {
 public:
  static Served& Get() {
    static Served served;
    return served;
  }
  ~Served() {
    // What a run went through, for its record.
    std::fprintf(stderr, "http_pipeline: %llu connections\n",
                 static_cast<unsigned long long>(connections_.load()));
    errs::Discard(server_->Close());
    if (serve_.joinable()) serve_.join();
  }
  int port() const { return port_; }
  // Counts the connections made to the server.
  void NoteConnection() { ++connections_; }
  std::uint64_t connections() const { return connections_.load(); }

 private:
  Served() {
    auto listener = httpx::Listen("127.0.0.1:0");
    if (!listener) Fail(__FILE__, __LINE__, "listen", listener.error().Message());
    const std::string addr = listener->Addr();
    port_ = std::stoi(addr.substr(addr.rfind(':') + 1));
    httpx::ServerOptions o;
    // Short enough that a connection which waits for a deadline instead of
    // the bytes it has meets one during a run, long enough that no answer
    // within kStall could have come from one.
    o.read_header_timeout = 3s;
    o.read_timeout = 5s;
    o.idle_timeout = 5s;
    o.max_header_bytes = kMaxHeaderBytes;
    o.error_log = logx::Logger();
    o.runs_inline = [](std::string_view method, std::string_view path) {
      return method == "GET" && path == "/inline";
    };
    o.handler = httpx::servertest::BodyLengthHandler();
    auto server = httpx::Server::Create(std::move(o));
    if (!server) Fail(__FILE__, __LINE__, "server", server.error().Message());
    server_ = std::move(*server);
    serve_ = std::jthread([this, l = std::move(*listener)]() mutable {
      errs::Discard(server_->Serve(std::move(l)));
    });
  }

  int port_ = 0;
  std::atomic<std::uint64_t> connections_{0};
  std::unique_ptr<httpx::Server> server_;
  std::jthread serve_;
};

// The connection's bytes, read whole in memory.
class Whole final : public httpx::srv::ByteSource {
 public:
  explicit Whole(std::string_view bytes) : rest_(bytes) {}
  errs::Result<std::size_t> Read(std::span<char> out) override {
    if (rest_.empty()) return errs::Fail(httpx::srv::kErrEOF);
    const std::size_t n = std::min(out.size(), rest_.size());
    std::copy_n(rest_.data(), n, out.data());
    rest_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view rest_;
};

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// What the server must answer: the methods of the requests that arrive
// whole, in order; whether a refusal follows them; and whether the server
// ends the connection after them (after a refusal, a request that closes,
// or the client's own end of sending).
struct Expected {
  std::vector<std::string> methods;
  bool refused = false;
  bool ends = false;
};

// `half_closed`: the client sent nothing after `bytes` and shut its side.
Expected Expect(std::string_view bytes, bool half_closed) {
  // All bytes are there at once; the source has nothing more.
  Whole none({});
  httpx::srv::RequestReader reader(none, kMaxHeaderBytes);
  reader.Append(bytes);
  Expected out;
  // Whatever waits for more bytes ends with the client's end of sending.
  out.ends = half_closed;
  for (;;) {
    reader.BeginHead();
    auto step = reader.ParseHead();
    if (!step) return out;  // an incomplete head waits, or ends unanswered
    if (!*step) {
      out.refused = out.ends = true;
      return out;
    }
    const httpx::srv::RequestHead& head = **step;
    // The server's own refusals of a head it parsed.
    if ((head.version == 11 && head.host_fields != 1) || head.host_fields > 1 ||
        !httpx::ParseTarget(head.target)) {
      out.refused = out.ends = true;
      return out;
    }
    const std::string expect = head.header.Get("Expect");
    bool waits_for_go_ahead = false;
    if (!expect.empty()) {
      if (!EqualFold(expect, "100-continue")) {
        out.refused = out.ends = true;  // refused: 417
        return out;
      }
      waits_for_go_ahead = head.version == 11 && head.has_body;
    }
    // A handler that leaves its body unread sends no go-ahead: the answer
    // then ends the connection.
    const bool unread = httpx::ParseTarget(head.target)->path == "/unread";
    if (waits_for_go_ahead && unread) {
      out.methods.push_back(head.method);
      out.ends = true;
      return out;
    }
    if (head.has_body) {
      char buf[4096];
      for (;;) {
        auto n = reader.ReadBody(buf);
        if (!n) {
          // A body cut short is waited for while the client may still send
          // it; a malformed one, or one cut by the client's end of sending,
          // is answered by the handler, and the connection ends after the
          // answer.
          if (!half_closed && n.error().Message() == "unexpected EOF") return out;
          out.methods.push_back(head.method);
          out.ends = true;
          return out;
        }
        if (*n == 0) break;
      }
    }
    out.methods.push_back(head.method);
    if (!head.keep_alive) {
      out.ends = true;
      return out;
    }
  }
}

// The answers complete at the start of `in`, given the requests' methods;
// `closed` completes an answer framed by the end of the stream.
std::size_t CountAnswers(std::string_view in, const std::vector<std::string>& methods,
                         bool closed) {
  std::size_t n = 0;
  for (;;) {
    const std::size_t head_end = in.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return n;
    const std::string_view head = in.substr(0, head_end);
    if (head.starts_with("HTTP/1.1 1")) {
      in.remove_prefix(head_end + 4);
      continue;
    }
    const bool head_method = n < methods.size() && methods[n] == "HEAD";
    const std::size_t cl = head.find("\r\nContent-Length: ");
    if (cl == std::string_view::npos) return closed ? n + 1 : n;
    std::size_t length = head_method ? 0 : std::stoul(std::string(head.substr(cl + 18, 12)));
    if (in.size() < head_end + 4 + length) return n;
    in.remove_prefix(head_end + 4 + length);
    ++n;
  }
}

// Separates the pieces of an input that go to different connections.
constexpr std::string_view kPieceSeparator = "\xff\xfe";

struct Client {
  int fd = -1;
  // What the server owes before the client half-closes, and after.
  Expected open;
  Expected half_closed;
  // Half-closes only once the answers owed before came.
  bool half_close_late = false;
  std::vector<std::string_view> pieces;
  std::size_t sent = 0;
  Clock::time_point all_sent;
  bool shut = false;  // the client half-closed
  Clock::time_point shut_at;
  std::string received;
  bool closed = false;  // the server ended the connection
  bool done = false;
};

// A non-blocking connection to the server. The fuzzer's timer signals may
// interrupt any call, so every wait is resumed after one.
int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      Fail(__FILE__, __LINE__, "connect", std::strerror(errno));
    }
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, 5000) < 0 && errno == EINTR) {
    }
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) Fail(__FILE__, __LINE__, "connect", std::strerror(err));
  }
  return fd;
}

// Sends all of data; false when the server ended the connection.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    return false;
  }
  return true;
}

void HalfClose(Client& client) {
  client.shut = true;
  client.shut_at = Clock::now();
  ::shutdown(client.fd, SHUT_WR);
}

// Reads what has arrived, noting when the server ended the connection.
void Receive(Client& client) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(client.fd, buf, sizeof buf, 0);
    if (n > 0) {
      client.received.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) client.closed = true;
    return;
  }
}

std::string Waiting(const Client& client, std::size_t answers, const Expected& owed) {
  return std::to_string(answers) + " of " + std::to_string(owed.methods.size()) +
         (owed.refused ? " answers and a refusal" : " answers") +
         (client.shut ? ", half-closed" : "") + ", after " +
         std::to_string(Served::Get().connections()) +
         " connections to the server, received: " + client.received;
}

// One turn of checks on a connection whose bytes are all out.
void Check(Client& client, Clock::time_point now) {
  const Expected& owed = client.shut ? client.half_closed : client.open;
  const std::size_t answers = CountAnswers(client.received, owed.methods, client.closed);
  const std::size_t owed_answers = owed.methods.size() + (owed.refused ? 1 : 0);
  KV_FUZZ_CHECK(answers <= owed_answers,
                "an answer to a request that did not arrive whole: " + client.received);
  const bool answered = answers >= owed_answers;
  if (client.closed) {
    // The server ends a connection only after every answer it owed.
    KV_FUZZ_CHECK(answered, "the server ended a connection it owed answers: " +
                                Waiting(client, answers, owed));
    client.done = true;
    return;
  }
  if (!client.shut && !owed.ends && answered) {
    HalfClose(client);
    return;
  }
  // Whatever the server still owes (answers, or the end of a connection the
  // client half-closed or the server was to close) comes within kStall.
  const Clock::time_point since = client.shut ? client.shut_at : client.all_sent;
  KV_FUZZ_CHECK(now - since < kStall, (answered ? "a connection is not ended: "
                                                : "a request that arrived whole waits for "
                                                  "its answer: ") +
                                          Waiting(client, answers, owed));
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  using namespace kalvento::fuzz;
  if (size > 4096) return 0;
  fuzz::Input in(data, size);
  // How many connections and which of them half-close late, where each cuts
  // its bytes, then the pieces of bytes.
  const std::uint8_t shape = in.Byte();
  const int connections = 1 + shape % 4;
  const std::string_view cuts = in.Text(32);
  std::vector<std::string_view> pieces;
  for (std::string_view rest = in.Rest(); !rest.empty();) {
    const std::size_t at = rest.find(kPieceSeparator);
    if (at != 0) pieces.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + kPieceSeparator.size());
  }
  if (pieces.empty()) return 0;

  std::vector<Client> clients(static_cast<std::size_t>(connections));
  for (std::size_t c = 0; c < clients.size(); ++c) {
    Client& client = clients[c];
    const std::string_view bytes = pieces[c % pieces.size()];
    client.open = Expect(bytes, false);
    client.half_closed = Expect(bytes, true);
    client.half_close_late = (shape >> (2 + c) & 1) != 0;
    client.fd = Connect(Served::Get().port());
    Served::Get().NoteConnection();
    std::string_view rest = bytes;
    for (std::size_t i = c; !rest.empty(); i += clients.size()) {
      const std::size_t n =
          i < cuts.size() ? static_cast<unsigned char>(cuts[i]) % 97 + 1 : rest.size();
      client.pieces.push_back(rest.substr(0, n));
      rest.remove_prefix(std::min(n, rest.size()));
    }
  }
  for (bool sending = true;;) {
    // One piece of each connection a turn, so that the server mostly reads
    // them apart.
    for (Client& client : clients) {
      if (client.sent < client.pieces.size()) {
        const std::string_view piece = client.pieces[client.sent++];
        if (!SendAll(client.fd, piece)) client.closed = true;  // the server ended it early
        if (client.sent == client.pieces.size()) {
          client.all_sent = Clock::now();
          if (!client.closed && !client.half_close_late) HalfClose(client);
        }
      }
    }
    std::vector<pollfd> fds;
    for (const Client& client : clients) fds.push_back({client.fd, POLLIN, 0});
    // A short pause between pieces lets the server read them apart; then
    // the answers are waited for.
    if (sending) std::this_thread::sleep_for(std::chrono::microseconds(50));
    ::poll(fds.data(), fds.size(), sending ? 0 : 5);
    sending = false;
    const auto now = Clock::now();
    bool waiting = false;
    for (Client& client : clients) {
      if (client.done) continue;
      if (client.sent < client.pieces.size()) {
        if (!client.closed) Receive(client);
        waiting = sending = true;
        continue;
      }
      const bool failed_send = client.closed;
      if (!failed_send) Receive(client);
      if (failed_send) {
        client.done = true;
        continue;
      }
      Check(client, now);
      waiting |= !client.done;
    }
    if (!waiting) break;
  }
  for (Client& client : clients) ::close(client.fd);
  return 0;
}
