#pragma once

// Outbound TCP connections for the HTTP client: an owned socket handle, the
// dial function the client opens its connections with, a staggered racing
// dialler over several addresses and a system name resolver whose callers
// can stop waiting when their context ends.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::httpx {

// A connected stream socket; the descriptor is closed with the object.
class NetConn {
 public:
  NetConn() = default;
  explicit NetConn(int fd) : fd_(fd) {}
  NetConn(NetConn&& other) noexcept : fd_(other.Release()) {}
  NetConn& operator=(NetConn&& other) noexcept;
  NetConn(const NetConn&) = delete;
  NetConn& operator=(const NetConn&) = delete;
  ~NetConn() { Close(); }

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Hands the descriptor over; the object no longer owns it.
  int Release();
  void Close();
  // "ip:port" of the peer; "" when unknown.
  std::string RemoteAddr() const;

 private:
  int fd_ = -1;
};

// Opens a connection for `network` ("tcp") to `address` ("host:port", an
// IPv6 host in brackets) under the context.
using DialFunc = std::function<errs::Result<NetConn>(
    const ctx::Context& c, std::string_view network, std::string_view address)>;

// Gap between the starts of two connection attempts of one dial.
inline constexpr std::chrono::milliseconds kDialStagger{250};

// Connects to the first of `addresses` ("ip:port", IPv6 in brackets, IP
// literals only) that answers. The first attempt starts at once; each
// further one starts when `stagger` has passed since the previous start
// without a connection (a failed attempt does not start the next one early).
// The first connection wins and every other attempt is aborted; an attempt
// that connects after the winner is closed. Without a connection: the
// context's fault when it ended, else the fault of the last failed attempt.
// No time limit of its own besides the context.
errs::Result<NetConn> DialStaggered(const ctx::Context& c, std::span<const std::string> addresses,
                                    std::chrono::nanoseconds stagger = kDialStagger);

// Looks host names up with the system resolver (IPv4 and IPv6). Lookups run
// on worker threads owned by the resolver, so that a caller returns as soon
// as its context ends; an abandoned lookup finishes in the background and is
// joined when the resolver is destroyed.
class Resolver {
 public:
  explicit Resolver(int max_workers = 4);
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // The textual IP addresses of `host` in the resolver's order, duplicates
  // removed. A host that has no address fails ("lookup x: no such host").
  errs::Result<std::vector<std::string>> LookupIP(const ctx::Context& c, std::string_view host);

 private:
  struct Job;
  void Work(std::stop_token stop);

  const int max_workers_;
  sync::Mutex mu_;
  std::condition_variable_any wake_;
  std::deque<std::shared_ptr<Job>> queue_ KV_GUARDED_BY(mu_);
  int idle_ KV_GUARDED_BY(mu_) = 0;
  std::vector<std::jthread> workers_ KV_GUARDED_BY(mu_);
};

// The dial function used when a client is given none: resolves the host
// (an IP literal is used as it is) and races its addresses with
// DialStaggered.
DialFunc SystemDialer(std::shared_ptr<Resolver> resolver);

// Joins a host and a port: "h:1", "[::1]:1".
std::string JoinHostPort(std::string_view host, std::string_view port);
// Splits "host:port" / "[v6]:port"; fails on a missing port or bracket.
errs::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address);

}  // namespace kalvento::httpx
