#pragma once

// Test helpers for the server tests: a served test server, a raw TCP client
// with bounded waits, a tiny answer parser and a command runner for curl and
// openssl.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "internal/platform/httpx/server.h"

namespace kalvento::httpx::servertest {

using namespace std::chrono_literals;

// A server serving on 127.0.0.1 until the object goes.
class TestServer {
 public:
  // `send_buffer` bytes, when given, bound each connection's send buffer
  // (the accepted sockets inherit the listener's), so that answers larger
  // than it go out in parts.
  explicit TestServer(ServerOptions options, int send_buffer = 0) {
    auto listener = Listen("127.0.0.1:0");
    EXPECT_TRUE(listener.has_value());
    addr_ = listener->Addr();
    if (send_buffer > 0) {
      const int fd = listener->Release();
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
      *listener = Listener(fd, addr_);
    }
    auto server = Server::Create(std::move(options));
    EXPECT_TRUE(server.has_value()) << (server ? "" : server.error().Message());
    server_ = std::move(*server);
    serve_ = std::jthread([this, l = std::move(*listener)]() mutable {
      serve_result_ = server_->Serve(std::move(l));
    });
  }
  ~TestServer() {
    errs::Discard(server_->Close());
    if (serve_.joinable()) serve_.join();
  }
  Server& server() { return *server_; }
  const std::string& addr() const { return addr_; }
  int port() const { return std::stoi(addr_.substr(addr_.rfind(':') + 1)); }
  std::string url(std::string_view scheme, std::string_view path) const {
    return std::string(scheme) + "://" + addr_ + std::string(path);
  }
  // Waits for Serve to return (after Shutdown or Close) and gives its result.
  errs::Result<void> JoinServe() {
    if (serve_.joinable()) serve_.join();
    return serve_result_;
  }

 private:
  std::string addr_;
  std::unique_ptr<Server> server_;
  std::jthread serve_;
  errs::Result<void> serve_result_;
};

// A blocking TCP client whose reads give up after a few seconds.
class RawClient {
 public:
  explicit RawClient(int port, std::chrono::milliseconds timeout = 5000ms) : timeout_(timeout) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~RawClient() { Close(); }
  bool connected() const { return connected_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Ends the connection with a reset instead of the orderly end: the one
  // leaving the server can tell from a client that only stopped sending.
  void Reset() {
    const linger abort{1, 0};
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    Close();
  }
  // Sends everything; false when the peer refused it.
  bool Send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Some bytes; "" at the end of the stream, on an error or after the
  // timeout (closed() tells which).
  std::string ReadSome() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout_.count())) <= 0) {
      timed_out_ = true;
      return "";
    }
    char buf[16384];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return "";
    }
    return std::string(buf, static_cast<std::size_t>(n));
  }
  // Whether the connection stays open with nothing to read for `period`:
  // the poll ends early, and answers false, when the server writes or
  // closes.
  bool QuietFor(std::chrono::milliseconds period) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(period.count())) == 0;
  }
  // Everything until the peer closes (or the timeout).
  std::string ReadAll() {
    std::string out;
    for (;;) {
      std::string more = ReadSome();
      if (more.empty()) return out;
      out += more;
    }
  }
  // Reads until `text` has been seen in what was read so far.
  bool ReadUntil(std::string_view text) {
    while (buffer_.find(text) == std::string::npos) {
      std::string more = ReadSome();
      if (more.empty()) return false;
      buffer_ += more;
    }
    return true;
  }
  // Bytes read by ReadUntil/ReadAnswer and not yet consumed.
  std::string& buffer() { return buffer_; }
  bool closed() const { return closed_; }
  bool timed_out() const { return timed_out_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  bool timed_out_ = false;
  std::chrono::milliseconds timeout_;
  std::string buffer_;
};

struct Answer {
  int status = 0;
  std::string head;  // status line and fields, as received
  std::string body;  // decoded
  bool ok = false;   // a complete answer was read

  // The value of the first field of that (lower-case) name, if any.
  std::optional<std::string> Field(std::string_view name) const {
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
      const std::size_t end = head.find("\r\n", pos + 2);
      const std::string line = head.substr(pos + 2, end - pos - 2);
      const std::size_t colon = line.find(':');
      std::string key = line.substr(0, colon);
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (colon != std::string::npos && key == name) {
        std::size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        return line.substr(v);
      }
      pos = end;
    }
    return std::nullopt;
  }
};

// Reads one answer from the client (Content-Length, chunked or up to the
// end of the stream); `head_only` for answers to HEAD.
inline Answer ReadAnswer(RawClient& c, bool head_only = false) {
  Answer a;
  if (!c.ReadUntil("\r\n\r\n")) return a;
  std::string& buf = c.buffer();
  const std::size_t head_end = buf.find("\r\n\r\n");
  a.head = buf.substr(0, head_end + 2);
  buf.erase(0, head_end + 4);
  a.status = std::atoi(a.head.c_str() + 9);
  if (head_only || a.status == 204 || a.status == 304 || a.status / 100 == 1) {
    a.ok = true;
    return a;
  }
  if (auto cl = a.Field("content-length")) {
    const std::size_t n = std::stoul(*cl);
    while (buf.size() < n) {
      std::string more = c.ReadSome();
      if (more.empty()) return a;
      buf += more;
    }
    a.body = buf.substr(0, n);
    buf.erase(0, n);
    a.ok = true;
    return a;
  }
  if (auto te = a.Field("transfer-encoding"); te && *te == "chunked") {
    for (;;) {
      if (!c.ReadUntil("\r\n")) return a;
      const std::size_t line_end = buf.find("\r\n");
      const std::size_t size = std::stoul(buf.substr(0, line_end), nullptr, 16);
      while (buf.size() < line_end + 2 + size + 2) {
        std::string more = c.ReadSome();
        if (more.empty()) return a;
        buf += more;
      }
      a.body += buf.substr(line_end + 2, size);
      buf.erase(0, line_end + 2 + size + 2);
      if (size == 0) break;
    }
    a.ok = true;
    return a;
  }
  a.body = buf + c.ReadAll();
  buf.clear();
  a.ok = c.closed();
  return a;
}

// One chunk of a chunked body.
inline std::string ChunkFrame(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return std::string(size) + std::string(data) + "\r\n";
}

struct CommandResult {
  int exit_code = -1;
  std::string output;  // stdout and stderr
};

// Runs a shell command (bounded by `timeout`), capturing its output.
inline CommandResult RunCommand(const std::string& command) {
  CommandResult r;
  const std::string full = "timeout 30 " + command + " 2>&1";
  FILE* p = ::popen(full.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int status = ::pclose(p);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A temporary directory removed with the object.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/httpx-server-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { RunCommand("rm -rf " + path_); }
  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

}  // namespace kalvento::httpx::servertest
