/*
 * The constructor opens the socket and starts a thread that takes one connection at a time, reads
 * a full request, stores its body and sends the prepared answer. The test thread reads the stored
 * bodies under the mutex that the serving thread takes to add them.
 */
#pragma once

// A one-thread HTTP listener on 127.0.0.1 for the answers a real print
// service does not give on request (a sign-in demand, an oversized body):
// each connection's request is read and kept, and the canned answer sent.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/format/format.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::devices::printer::ipptest {

class StubServer {
 public:
  // status_line: "401 Unauthorized"; body: the answer's body.
  StubServer(std::string status_line, std::string body)
      : answer_(format::Sprintf("HTTP/1.1 %s\r\nContent-Type: application/ipp\r\n"
                                "Content-Length: %d\r\nConnection: close\r\n\r\n",
                                status_line, body.size()) +
                body) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays 0, so the system picks a free one and parallel tests do not collide;
    // getsockname then reads it back for address().
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
  }
  // The thread must have ended before the socket is closed, or it could poll a descriptor that is
  // no longer its own.
  ~StubServer() {
    thread_.request_stop();
    thread_.join();
    ::close(fd_);
  }
  StubServer(const StubServer&) = delete;
  StubServer& operator=(const StubServer&) = delete;

  std::string address() const { return format::Sprintf("127.0.0.1:%d", port_); }
  // The requests' bodies, in arrival order.
  std::vector<std::string> bodies() {
    sync::MutexLock lock(mu_);
    return bodies_;
  }

 private:
  void Serve(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms timeout lets the loop notice a stop request while no client connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      Handle(conn);
      ::close(conn);
    }
  }

  void Handle(int conn) {
    std::string in;
    char buf[65536];
    std::size_t want = std::string::npos;
    while (want == std::string::npos || in.size() < want) {
      const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
      const std::size_t end = in.find("\r\n\r\n");
      if (want == std::string::npos && end != std::string::npos) {
        std::size_t length = 0;
        const std::size_t at = in.find("Content-Length: ");
        if (at != std::string::npos && at < end)
          length = std::strtoul(in.c_str() + at + 16, nullptr, 10);
        // With the blank line at offset 120 and a Content-Length of 30, reading goes on to 154
        // bytes. Without that header the body counts as empty.
        want = end + 4 + length;
      }
    }
    {
      // Stored before the answer goes out, so a client that has its answer already finds its
      // request in bodies().
      sync::MutexLock lock(mu_);
      bodies_.push_back(in.substr(in.find("\r\n\r\n") + 4));
    }
    std::string_view out = answer_;
    while (!out.empty()) {
      // One send may take part of the answer, hence the loop. MSG_NOSIGNAL turns a client that
      // hung up into an error return instead of a signal that ends the test process.
      const ssize_t n = ::send(conn, out.data(), out.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      out.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  const std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  sync::Mutex mu_;
  std::vector<std::string> bodies_ KV_GUARDED_BY(mu_);
  std::jthread thread_;
};

}  // namespace kalvento::devices::printer::ipptest
