/*
 * Passes bytes between accepted client connections and matching connections to the upstream port,
 * all on one background thread around a poll loop. Freeze and Thaw set an atomic flag and wake
 * that loop through an eventfd; the loop then leaves the sockets out of its poll set or takes them
 * in again. Connections stay open during a freeze, and what arrives waits in the kernel's buffers
 * until the thaw.
 */
#pragma once

// A TCP relay on 127.0.0.1 between a store and the test cluster that can
// freeze: while frozen it neither accepts, reads nor writes, so to the
// store's connections (new ones and cancellation requests included) the
// database behaves like a cluster whose processes are stopped, while every
// other test keeps the cluster to itself.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace kalvento::store::postgres::testing {

class FreezeProxy {
 public:
  explicit FreezeProxy(int upstream_port) : upstream_port_(upstream_port) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    sockaddr_in sa = Loopback(0);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(listen_, 64);
    socklen_t len = sizeof sa;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Started last, because the thread uses the sockets and the eventfd at once.
    relay_ = std::jthread([this](std::stop_token stop) { Relay(stop); });
  }
  ~FreezeProxy() {
    relay_.request_stop();
    // The loop polls without a timeout, so a stop request alone would not be noticed. The
    // descriptors are closed only after the join, when the thread can no longer use them.
    Wake();
    relay_.join();
    for (const Pair& p : pairs_) {
      ::close(p.client);
      ::close(p.server);
    }
    ::close(listen_);
    ::close(wake_);
  }
  FreezeProxy(const FreezeProxy&) = delete;
  FreezeProxy& operator=(const FreezeProxy&) = delete;

  int port() const { return port_; }
  void Freeze() {
    // The flag must change before the wake-up, or the loop could go round once more with the old
    // value.
    frozen_ = true;
    Wake();
  }
  void Thaw() {
    frozen_ = false;
    Wake();
  }

 private:
  struct Pair {
    int client;
    int server;
  };

  static sockaddr_in Loopback(int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
  }
  void Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
  }
  // Copies what arrived on from to to; false when from ended.
  static bool Forward(int from, int to) {
    char buf[65536];
    const ssize_t n = ::recv(from, buf, sizeof buf, 0);
    if (n <= 0) return false;
    // send may take less than it was given, so the rest is sent until nothing is left.
    for (ssize_t sent = 0; sent < n;) {
      const ssize_t m = ::send(to, buf + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
      if (m <= 0) return false;
      sent += m;
    }
    return true;
  }

  void Relay(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      // The order is fixed: wake-up at 0, listener at 1, then two entries per pair, so pair 1 sits
      // at 4 and 5.
      std::vector<pollfd> fds{{wake_, POLLIN, 0}};
      const bool frozen = frozen_;
      if (!frozen) {
        fds.push_back({listen_, POLLIN, 0});
        for (const Pair& p : pairs_) {
          fds.push_back({p.client, POLLIN, 0});
          fds.push_back({p.server, POLLIN, 0});
        }
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) {
        std::uint64_t v;
        // The eventfd is non-blocking, so this ends once the counter is read; left unread, it
        // would make each poll return at once.
        while (::read(wake_, &v, sizeof v) > 0) {
        }
      }
      // In a frozen round the set has no entry 1 to look at. If the freeze came during the poll,
      // the ready sockets are left untouched.
      if (frozen || frozen_) continue;
      // Taken before Accept, since a new pair has no entries in fds yet.
      const std::size_t polled = pairs_.size();
      if (fds[1].revents != 0) Accept();
      std::vector<Pair> kept;
      for (std::size_t i = 0; i < polled; ++i) {
        const Pair& p = pairs_[i];
        const short from_client = fds[2 + 2 * i].revents;
        const short from_server = fds[3 + 2 * i].revents;
        bool open = true;
        if (from_client != 0) open = Forward(p.client, p.server);
        if (open && from_server != 0) open = Forward(p.server, p.client);
        if (open) {
          kept.push_back(p);
        } else {
          ::close(p.client);
          ::close(p.server);
        }
      }
      // A pair accepted in this round comes after the polled ones.
      for (std::size_t i = polled; i < pairs_.size(); ++i) kept.push_back(pairs_[i]);
      pairs_ = std::move(kept);
    }
  }

  void Accept() {
    const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Loopback(upstream_port_);
    if (::connect(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(client);
      ::close(server);
      return;
    }
    pairs_.push_back({client, server});
  }

  const int upstream_port_;
  int listen_ = -1;
  int port_ = 0;
  int wake_ = -1;
  // Written by the test's thread and read by the relay thread.
  std::atomic<bool> frozen_{false};
  std::vector<Pair> pairs_;  // the relay thread's own
  std::jthread relay_;
};

}  // namespace kalvento::store::postgres::testing
