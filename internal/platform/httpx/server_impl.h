#pragma once

// Internal to the server's .cc files: the state behind Server, shared by the
// accept loop (on the I/O threads) and the connection threads.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/server.h"
#include "internal/platform/httpx/server_stream.h"
#include "internal/platform/logx/logger.h"

namespace kalvento::httpx {

namespace srv {

enum class ConnState { kNew, kActive, kIdle, kHijacked };

struct ConnEntry {
  std::uint64_t id = 0;
  std::shared_ptr<Stream> stream;
  ConnState state = ConnState::kNew;
  SteadyTime since;
  bool close_requested = false;
  std::thread thread;
};

struct Acceptor {
  explicit Acceptor(asio::io_context& ioc);
  tcp::acceptor acceptor;
  asio::steady_timer retry;
  std::chrono::milliseconds delay{0};
  bool done = false;
  errs::Error err;
};

// Serves one connection until it closes or is taken over; runs on the
// connection's own thread.
void ServeConnection(ServerImpl& server, ConnEntry& entry);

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
  // False when the server is shutting down and the connection should close
  // instead of waiting for another request.
  bool EnterIdle(srv::ConnEntry& entry);
  void EnterActive(srv::ConnEntry& entry);
  void MarkHijacked(srv::ConnEntry& entry);
  bool KeepAlivesOff() const;

 private:
  void StartAccept(const std::shared_ptr<srv::Acceptor>& a);
  void AcceptorDone(const std::shared_ptr<srv::Acceptor>& a, errs::Error err);
  void OnAccepted(srv::tcp::socket socket);
  void RunConnection(srv::ConnEntry& entry);
  void CloseAcceptorsLocked();
  void CloseIdleLocked();
  bool OnlyHijackedLeftLocked() const;
  std::vector<std::thread> TakeFinishedLocked();
  void ChangedLocked();

  ServerOptions options_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  logx::Logger log_;
  std::shared_ptr<srv::IoRuntime> runtime_;
  ctx::Context base_ctx_;
  ctx::CancelFunc base_cancel_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t changes_ = 0;
  bool shutting_down_ = false;
  std::uint64_t next_id_ = 1;
  std::vector<std::shared_ptr<srv::Acceptor>> acceptors_;
  std::map<std::uint64_t, std::unique_ptr<srv::ConnEntry>> conns_;
  std::vector<std::thread> finished_;
  std::vector<std::weak_ptr<srv::Stream>> hijacked_;
};

}  // namespace kalvento::httpx
