#pragma once

// Internal to the server's .cc files: the state behind Server, shared by the
// acceptors and connections (on the I/O threads) and the handlers (on the
// workers).

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/server.h"
#include "internal/platform/httpx/server_stream.h"
#include "internal/platform/httpx/server_workers.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::httpx {

namespace srv {

enum class ConnState { kNew, kActive, kIdle, kHijacked };

// One connection as the server keeps track of it. The state is written by
// the connection and read by shutdown and the connection cap.
struct ConnEntry {
  std::uint64_t id = 0;
  std::shared_ptr<Stream> stream;
  std::atomic<ConnState> state{ConnState::kNew};
  std::atomic<SteadyTime::rep> since{0};
  bool close_requested = false;  // under the server's lock
};

// The acceptors of one Serve call: one per I/O thread, on duplicates of the
// listener's descriptor.
struct ServeGroup;

struct Acceptor {
  Acceptor(boost::asio::io_context& ioc, ServeGroup* group);
  boost::asio::io_context& ioc;
  tcp::acceptor acceptor;
  boost::asio::steady_timer retry;
  std::chrono::milliseconds delay{0};
  bool paused = false;  // under the server's lock
  // Not owning: the group owns its acceptors, and the server keeps every
  // group (and so every acceptor's group) for as long as it lives.
  ServeGroup* group;
};

struct ServeGroup {
  std::vector<std::shared_ptr<Acceptor>> acceptors;
  int running = 0;  // under the server's lock
  errs::Error err;
};

// The bytes of request heads still being read beyond kOwnHeadBytes per
// connection, over all connections.
class HeadBudget {
 public:
  // What every connection may hold of a head without drawing on the budget.
  static constexpr std::size_t kOwnHeadBytes = 8 * 1024;
  explicit HeadBudget(std::size_t limit) : limit_(limit) {}
  // False, taking nothing, when the budget has not that much left.
  bool Take(std::size_t n);
  void Give(std::size_t n) { used_.fetch_sub(n); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> used_{0};
};

// Hands memory freed from large buffers back to the system. The allocator
// keeps freed memory for reuse, so after a burst of large request heads the
// process would stay at its peak for good; a trim at most once a second,
// soon after the frees, brings it back down.
class MemoryReturn {
 public:
  explicit MemoryReturn(boost::asio::io_context& ioc) : timer_(ioc) {}
  void NoteFreed(std::size_t bytes);
  // Before the I/O threads stop: no trim is waited for.
  void Stop();

 private:
  static constexpr std::size_t kWorthTrimming = 1 << 20;
  sync::Mutex mu_;
  boost::asio::steady_timer timer_ KV_GUARDED_BY(mu_);
  std::size_t freed_ KV_GUARDED_BY(mu_) = 0;
  bool scheduled_ KV_GUARDED_BY(mu_) = false;
  bool stopped_ KV_GUARDED_BY(mu_) = false;
};

// Serves one connection until it closes or is taken over; a coroutine on
// the connection's I/O thread, handing each request to a worker.
void StartConnection(ServerImpl& server, std::shared_ptr<ConnEntry> entry,
                     boost::asio::io_context& ioc);

}  // namespace srv

class ServerImpl : public std::enable_shared_from_this<ServerImpl> {
 public:
  ServerImpl(ServerOptions options, std::shared_ptr<boost::asio::ssl::context> tls,
             logx::Logger log);

  errs::Result<void> Serve(Listener listener);
  errs::Result<void> Shutdown(const ctx::Context& c);
  errs::Result<void> Close();

  // For the connections.
  const ServerOptions& options() const { return options_; }
  const logx::Logger& log() const { return log_; }
  const ctx::Context& base_context() const { return base_ctx_; }
  srv::WorkerPool& workers() { return *workers_; }
  srv::HeadBudget& head_budget() { return head_budget_; }
  srv::MemoryReturn& memory_return() { return *memory_return_; }
  // False when the server is shutting down and the connection should close
  // instead of waiting for another request.
  // `request_waiting`: the next request's bytes are already buffered.
  bool EnterIdle(srv::ConnEntry& entry, bool request_waiting);
  void EnterActive(srv::ConnEntry& entry);
  void MarkHijacked(srv::ConnEntry& entry);
  bool KeepAlivesOff() const { return shutting_down_.load(); }
  // The connection's coroutine has ended.
  void ConnectionDone(std::uint64_t id);

 private:
  void StartAccept(const std::shared_ptr<srv::Acceptor>& a);
  void AcceptorDone(const std::shared_ptr<srv::Acceptor>& a, errs::Error err);
  void OnAccepted(srv::Acceptor& a, srv::tcp::socket socket);
  void CloseAcceptorsLocked() KV_REQUIRES(mu_);
  void CloseIdleLocked() KV_REQUIRES(mu_);
  void CloseOldestIdleLocked() KV_REQUIRES(mu_);
  // Resumes the paused acceptors when there is room under the cap.
  void ResumeAcceptorsLocked() KV_REQUIRES(mu_);
  bool OnlyHijackedLeftLocked() const KV_REQUIRES(mu_);
  void ChangedLocked() KV_REQUIRES(mu_);

  ServerOptions options_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  logx::Logger log_;
  std::size_t max_conns_;
  std::shared_ptr<srv::IoPool> io_;
  std::unique_ptr<srv::WorkerPool> workers_;
  srv::HeadBudget head_budget_;
  std::unique_ptr<srv::MemoryReturn> memory_return_;
  ctx::Context base_ctx_;
  ctx::CancelFunc base_cancel_;
  std::atomic<bool> shutting_down_{false};
  // Acceptors waiting for room under the cap; connections turning idle
  // meanwhile close.
  std::atomic<int> paused_{0};

  mutable sync::Mutex mu_;
  sync::CondVar cv_;        // changes, for Shutdown and Close
  sync::CondVar serve_cv_;  // the end of acceptors, for Serve
  std::uint64_t changes_ = 0;
  bool closed_ = false;
  std::uint64_t next_id_ = 1;
  std::vector<std::shared_ptr<srv::ServeGroup>> groups_;
  std::map<std::uint64_t, std::shared_ptr<srv::ConnEntry>> conns_;
  // Connections counted against the cap (not taken over).
  std::size_t counted_ = 0;
  std::size_t accepting_ KV_GUARDED_BY(mu_) = 0;  // accepts in flight
  std::vector<std::weak_ptr<srv::Stream>> hijacked_;
};

}  // namespace kalvento::httpx
