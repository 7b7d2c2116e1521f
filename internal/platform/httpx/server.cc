#include "internal/platform/httpx/server.h"

#include <openssl/crypto.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <system_error>
#include <utility>

#include "internal/platform/format/format.h"
#include "internal/platform/httpx/server_impl.h"
#include "internal/platform/httpx/tls_server.h"

namespace kalvento::httpx {

namespace asio = boost::asio;
using boost::system::error_code;
using srv::ConnEntry;
using srv::ConnState;

namespace {

// Accept failures that pass (descriptor or buffer exhaustion, a connection
// reset before it was accepted): retried after a growing pause.
bool Temporary(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec.value() == ENFILE || ec.value() == EPROTO || ec.value() == EPERM;
}

// Connections accepted but silent for this long count as idle when the
// server shuts down.
constexpr auto kNewConnGrace = std::chrono::seconds(5);

}  // namespace

namespace srv {
Acceptor::Acceptor(asio::io_context& ioc)
    : acceptor(asio::make_strand(ioc)), retry(acceptor.get_executor()) {}
}  // namespace srv

ServerImpl::ServerImpl(ServerOptions options, std::shared_ptr<asio::ssl::context> tls,
                       logx::Logger log)
    : options_(std::move(options)),
      tls_(std::move(tls)),
      log_(std::move(log)),
      runtime_(std::make_shared<srv::IoRuntime>(2)) {
  std::tie(base_ctx_, base_cancel_) = ctx::WithCancel(ctx::Background());
}

void ServerImpl::ChangedLocked() {
  ++changes_;
  cv_.notify_all();
}

errs::Result<void> ServerImpl::Serve(Listener listener) {
  if (!listener.valid()) return errs::Fail(errs::New("httpx: Serve needs a bound listener"));
  std::shared_ptr<srv::Acceptor> a;
  {
    std::lock_guard lock(mu_);
    if (shutting_down_) return errs::Fail(kErrServerClosed);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    const int fd = listener.Release();
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    a = std::make_shared<srv::Acceptor>(runtime_->context());
    error_code ec;
    a->acceptor.assign(ss.ss_family == AF_INET6 ? srv::tcp::v6() : srv::tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return errs::Fail(errs::Errorf("httpx: serve %s: %s", listener.Addr(), ec.message()));
    }
    acceptors_.push_back(a);
  }
  asio::post(a->acceptor.get_executor(), [self = shared_from_this(), a] { self->StartAccept(a); });

  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return shutting_down_ || a->done; });
  if (!shutting_down_ && a->err) return errs::Fail(a->err);
  return errs::Fail(kErrServerClosed);
}

void ServerImpl::StartAccept(const std::shared_ptr<srv::Acceptor>& a) {
  a->acceptor.async_accept(
      asio::make_strand(runtime_->context()),
      [self = shared_from_this(), a](const error_code& ec, srv::tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !a->acceptor.is_open()) {
          self->AcceptorDone(a, errs::Error());
          return;
        }
        if (ec) {
          if (!Temporary(ec)) {
            self->AcceptorDone(a, errs::Errorf("accept: %s", ec.message()));
            return;
          }
          a->delay = a->delay.count() == 0
                         ? std::chrono::milliseconds(5)
                         : std::min(a->delay * 2, std::chrono::milliseconds(1000));
          self->log_.Warn(format::Sprintf("http: Accept error: %s; retrying in %s", ec.message(),
                                          format::DurationString(a->delay)));
          a->retry.expires_after(a->delay);
          a->retry.async_wait([self, a](const error_code& wait_ec) {
            if (wait_ec || !a->acceptor.is_open()) {
              self->AcceptorDone(a, errs::Error());
              return;
            }
            self->StartAccept(a);
          });
          return;
        }
        a->delay = std::chrono::milliseconds(0);
        self->OnAccepted(std::move(socket));
        self->StartAccept(a);
      });
}

void ServerImpl::AcceptorDone(const std::shared_ptr<srv::Acceptor>& a, errs::Error err) {
  error_code ignored;
  a->acceptor.close(ignored);
  std::lock_guard lock(mu_);
  a->done = true;
  a->err = std::move(err);
  ChangedLocked();
}

void ServerImpl::OnAccepted(srv::tcp::socket socket) {
  error_code ignored;
  socket.set_option(srv::tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mu_);
    finished = TakeFinishedLocked();
    if (shutting_down_) {
      socket.close(ignored);
    } else {
      auto entry = std::make_unique<ConnEntry>();
      entry->id = next_id_++;
      entry->stream = std::make_shared<srv::Stream>(runtime_, std::move(socket), tls_);
      entry->since = std::chrono::steady_clock::now();
      ConnEntry* raw = entry.get();
      try {
        // Started under the lock: the thread's last step takes the lock, so
        // it cannot finish before its handle is stored.
        raw->thread = std::thread([this, raw] { RunConnection(*raw); });
        conns_.emplace(raw->id, std::move(entry));
      } catch (const std::system_error& e) {
        log_.Warn(format::Sprintf("http: cannot serve %s: %s", raw->stream->remote_addr(),
                                  std::string(e.what())));
        raw->stream->Close(srv::CloseMode::kAbort);
      }
    }
  }
  for (auto& t : finished) t.join();
}

void ServerImpl::RunConnection(ConnEntry& entry) {
  try {
    srv::ServeConnection(*this, entry);
  } catch (...) {
    // Handler failures are dealt with inside; anything reaching here is the
    // server's own fault, and the connection is simply dropped.
    const errs::Error err = errs::FromCurrentException();
    log_.Warn(format::Sprintf("http: connection %s failed: %v", entry.stream->remote_addr(), err));
    entry.stream->Close(srv::CloseMode::kAbort);
  }
  std::lock_guard lock(mu_);
  auto node = conns_.extract(entry.id);
  finished_.push_back(std::move(node.mapped()->thread));
  ChangedLocked();
}

std::vector<std::thread> ServerImpl::TakeFinishedLocked() {
  std::vector<std::thread> out;
  out.swap(finished_);
  return out;
}

bool ServerImpl::EnterIdle(ConnEntry& entry) {
  std::lock_guard lock(mu_);
  if (shutting_down_) return false;
  entry.state = ConnState::kIdle;
  entry.since = std::chrono::steady_clock::now();
  ChangedLocked();
  return true;
}

void ServerImpl::EnterActive(ConnEntry& entry) {
  std::lock_guard lock(mu_);
  entry.state = ConnState::kActive;
}

void ServerImpl::MarkHijacked(ConnEntry& entry) {
  std::lock_guard lock(mu_);
  entry.state = ConnState::kHijacked;
  hijacked_.push_back(entry.stream);
  ChangedLocked();
}

bool ServerImpl::KeepAlivesOff() const {
  std::lock_guard lock(mu_);
  return shutting_down_;
}

void ServerImpl::CloseAcceptorsLocked() {
  for (const auto& a : acceptors_) {
    asio::post(a->acceptor.get_executor(), [a] {
      error_code ignored;
      a->acceptor.close(ignored);
      a->retry.cancel();
    });
  }
}

void ServerImpl::CloseIdleLocked() {
  const auto now = std::chrono::steady_clock::now();
  for (auto& [id, e] : conns_) {
    const bool idle = e->state == ConnState::kIdle ||
                      (e->state == ConnState::kNew && now - e->since > kNewConnGrace);
    if (idle && !e->close_requested) {
      e->close_requested = true;
      // The connection's thread sees its wait for a request end and closes.
      e->stream->ShutdownRead();
    }
  }
}

bool ServerImpl::OnlyHijackedLeftLocked() const {
  for (const auto& [id, e] : conns_) {
    if (e->state != ConnState::kHijacked) return false;
  }
  return true;
}

errs::Result<void> ServerImpl::Shutdown(const ctx::Context& c) {
  {
    std::lock_guard lock(mu_);
    shutting_down_ = true;
    CloseAcceptorsLocked();
    ChangedLocked();
  }
  for (;;) {
    std::vector<std::thread> finished;
    bool done;
    std::uint64_t seen;
    {
      std::lock_guard lock(mu_);
      CloseIdleLocked();
      done = OnlyHijackedLeftLocked();
      finished = TakeFinishedLocked();
      seen = changes_;
    }
    for (auto& t : finished) t.join();
    if (done) return {};
    if (c.Done()) return errs::Fail(c.Err());
    // Wake on every change, and now and then for connections that have just
    // grown old enough to count as idle.
    auto [poll, cancel] = ctx::WithTimeout(c, std::chrono::milliseconds(500));
    {
      std::unique_lock lock(mu_);
      ctx::Wait(poll, lock, cv_, [&] { return changes_ != seen; });
    }
    cancel();
  }
}

errs::Result<void> ServerImpl::Close() {
  std::vector<std::shared_ptr<srv::Stream>> streams;
  {
    std::lock_guard lock(mu_);
    shutting_down_ = true;
    CloseAcceptorsLocked();
    for (const auto& [id, e] : conns_) streams.push_back(e->stream);
    for (const auto& w : hijacked_) {
      if (auto s = w.lock()) streams.push_back(std::move(s));
    }
    hijacked_.clear();
    ChangedLocked();
  }
  // Connections first, so that a handler ending with its context cannot
  // get an answer out any more.
  for (const auto& s : streams) s->Close(srv::CloseMode::kAbort);
  base_cancel_();
  std::vector<std::thread> finished;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return conns_.empty(); });
    finished = TakeFinishedLocked();
  }
  for (auto& t : finished) t.join();
  runtime_->Stop();
  return {};
}

// ---------------------------------------------------------------------------
// Server

errs::Result<std::unique_ptr<Server>> Server::Create(ServerOptions options) {
  if (!options.handler) return errs::Fail(errs::New("httpx: a handler is required"));
  std::shared_ptr<asio::ssl::context> tls;
  if (options.tls) {
    auto built = srv::NewTLSContext(*options.tls);
    // The server keeps the parsed key only; the PEM copies are wiped.
    for (TLSIdentity& id : options.tls->certificates) {
      ::OPENSSL_cleanse(id.private_key_pem.data(), id.private_key_pem.size());
    }
    options.tls.reset();
    if (!built) return errs::Fail(built.error());
    tls = std::move(*built);
  }
  logx::Logger log = options.error_log ? *options.error_log : logx::Default();
  auto impl = std::make_shared<ServerImpl>(std::move(options), std::move(tls), std::move(log));
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::shared_ptr<ServerImpl> impl) : impl_(std::move(impl)) {}

// A destructor has no one to report a failed close to.
Server::~Server() { errs::Discard(impl_->Close()); }

// Serve and Shutdown keep the state alive while they return, should the
// Server be closed and destroyed meanwhile.
errs::Result<void> Server::Serve(Listener listener) {
  const std::shared_ptr<ServerImpl> impl = impl_;
  return impl->Serve(std::move(listener));
}

errs::Result<void> Server::Shutdown(const ctx::Context& c) {
  const std::shared_ptr<ServerImpl> impl = impl_;
  return impl->Shutdown(c);
}

errs::Result<void> Server::Close() { return impl_->Close(); }

}  // namespace kalvento::httpx
