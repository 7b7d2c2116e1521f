#include "internal/platform/httpx/server.h"

#include <fcntl.h>
#include <malloc.h>
#include <openssl/crypto.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "internal/platform/ctx/wait.h"
#include "internal/platform/format/format.h"
#include "internal/platform/httpx/server_impl.h"
#include "internal/platform/httpx/tls_server.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::httpx {

namespace asio = boost::asio;
using boost::system::error_code;
using srv::ConnEntry;
using srv::ConnState;
using srv::SteadyTime;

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

int ProcessorsAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// About what one connection holds in buffers and TLS state.
constexpr std::size_t kConnectionBytes = 32 * 1024;

SteadyTime::rep NowTicks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

}  // namespace

namespace srv {
Acceptor::Acceptor(asio::io_context& io, ServeGroup* g)
    : ioc(io), acceptor(io), retry(io), group(g) {}

bool HeadBudget::Take(std::size_t n) {
  std::size_t used = used_.load();
  do {
    if (n > limit_ || used > limit_ - n) return false;
  } while (!used_.compare_exchange_weak(used, used + n));
  return true;
}

void MemoryReturn::NoteFreed(std::size_t bytes) {
  sync::MutexLock lock(mu_);
  freed_ += bytes;
  if (scheduled_ || stopped_) return;
  scheduled_ = true;
  // The I/O threads share the timer's executor: Stop's cancel may run on
  // another thread at the same time, so the timer is touched under mu_.
  asio::post(timer_.get_executor(), [this] {
    sync::MutexLock lock(mu_);
    timer_.expires_after(std::chrono::seconds(1));
    timer_.async_wait([this](const boost::system::error_code& ec) {
      {
        sync::MutexLock lock(mu_);
        scheduled_ = false;
        if (ec || freed_ < kWorthTrimming) return;
        freed_ = 0;
      }
      ::malloc_trim(0);
    });
  });
}

void MemoryReturn::Stop() {
  sync::MutexLock lock(mu_);
  stopped_ = true;
  asio::post(timer_.get_executor(), [this] {
    sync::MutexLock lock(mu_);
    timer_.cancel();
  });
}
}  // namespace srv

ServerImpl::ServerImpl(ServerOptions options, std::shared_ptr<asio::ssl::context> tls,
                       logx::Logger log)
    : options_(std::move(options)),
      tls_(std::move(tls)),
      log_(std::move(log)),
      max_conns_(options_.max_connections > 0 ? options_.max_connections : 4096),
      io_(std::make_shared<srv::IoPool>(options_.io_threads > 0 ? options_.io_threads
                                                                : ProcessorsAvailable())),
      workers_(std::make_unique<srv::WorkerPool>(options_.handler_threads, ProcessorsAvailable())),
      head_budget_(options_.max_header_bytes_in_flight),
      memory_return_(std::make_unique<srv::MemoryReturn>(io_->context(0))) {
  std::tie(base_ctx_, base_cancel_) = ctx::WithCancel(ctx::Background());
}

void ServerImpl::ChangedLocked() {
  ++changes_;
  cv_.NotifyAll();
}

errs::Result<void> ServerImpl::Serve(Listener listener) {
  if (!listener.valid()) return errs::Fail(errs::New("httpx: Serve needs a bound listener"));
  auto group = std::make_shared<srv::ServeGroup>();
  {
    sync::MutexLock lock(mu_);
    if (shutting_down_) return errs::Fail(kErrServerClosed);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    const int fd = listener.Release();
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    const auto protocol = ss.ss_family == AF_INET6 ? srv::tcp::v6() : srv::tcp::v4();
    for (int i = 0; i < io_->size(); ++i) {
      // Every I/O thread accepts for itself; the first one free takes the
      // next connection.
      const int own = i == 0 ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (own < 0) break;
      auto a = std::make_shared<srv::Acceptor>(io_->context(i), group.get());
      error_code ec;
      a->acceptor.assign(protocol, own, ec);
      if (ec) {
        ::close(own);
        if (i == 0) {
          return errs::Fail(errs::Errorf("httpx: serve %s: %s", listener.Addr(), ec.message()));
        }
        break;
      }
      group->acceptors.push_back(std::move(a));
    }
    group->running = static_cast<int>(group->acceptors.size());
    groups_.push_back(group);
    // Under the lock that Close takes before it stops the I/O threads, so
    // every start is queued while they still run. One queued after they
    // ended would never run and, holding the server, keep the server and
    // its threads' contexts (which hold it) alive for good.
    for (const auto& a : group->acceptors) {
      asio::post(a->ioc, [self = shared_from_this(), a] { self->StartAccept(a); });
    }
  }

  sync::MutexLock lock(mu_);
  serve_cv_.Wait(lock, [&]() KV_REQUIRES(mu_) { return shutting_down_ || group->running == 0; });
  if (!shutting_down_ && group->err) return errs::Fail(group->err);
  return errs::Fail(kErrServerClosed);
}

void ServerImpl::StartAccept(const std::shared_ptr<srv::Acceptor>& a) {
  {
    sync::MutexLock lock(mu_);
    if (!a->acceptor.is_open()) return;
    // Every accept in flight holds a place under the cap, so that the
    // acceptors together never take more connections than it allows.
    if (counted_ + accepting_ >= max_conns_) {
      // Resumed when a connection ends.
      a->paused = true;
      ++paused_;
      if (accepting_ == 0) CloseOldestIdleLocked();
      return;
    }
    ++accepting_;
  }
  a->acceptor.async_accept(a->ioc, [self = shared_from_this(), a](const error_code& ec,
                                                                  srv::tcp::socket socket) {
    if (ec || !a->acceptor.is_open()) {
      // A connection accepted takes its place over in OnAccepted.
      sync::MutexLock lock(self->mu_);
      --self->accepting_;
    }
    if (ec == asio::error::operation_aborted || !a->acceptor.is_open()) {
      self->AcceptorDone(a, errs::Error());
      return;
    }
    if (ec) {
      if (!Temporary(ec)) {
        self->AcceptorDone(a, errs::Errorf("accept: %s", ec.message()));
        return;
      }
      if (ec == asio::error::no_descriptors || ec.value() == ENFILE) {
        // Out of descriptors: the connection idle the longest makes room,
        // as at the cap, instead of every new client waiting for one to end
        // by itself.
        sync::MutexLock lock(self->mu_);
        self->CloseOldestIdleLocked();
      }
      a->delay = a->delay.count() == 0 ? std::chrono::milliseconds(5)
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
    self->OnAccepted(*a, std::move(socket));
    self->StartAccept(a);
  });
}

void ServerImpl::AcceptorDone(const std::shared_ptr<srv::Acceptor>& a, errs::Error err) {
  error_code ignored;
  a->acceptor.close(ignored);
  sync::MutexLock lock(mu_);
  srv::ServeGroup& g = *a->group;
  --g.running;
  if (err && !g.err) {
    // A listener failing for good ends the whole Serve call.
    g.err = std::move(err);
    for (const auto& other : g.acceptors) {
      asio::post(other->ioc, [other] {
        error_code ignored;
        other->acceptor.close(ignored);
        other->retry.cancel();
      });
    }
  }
  serve_cv_.NotifyAll();
}

void ServerImpl::OnAccepted(srv::Acceptor& a, srv::tcp::socket socket) {
  error_code ignored;
  socket.set_option(srv::tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  std::shared_ptr<ConnEntry> entry;
  {
    sync::MutexLock lock(mu_);
    --accepting_;
    if (shutting_down_) {
      socket.close(ignored);
      return;
    }
    entry = std::make_shared<ConnEntry>();
    entry->id = next_id_++;
    entry->stream = std::make_shared<srv::Stream>(io_, std::move(socket), tls_);
    entry->since = NowTicks();
    conns_.emplace(entry->id, entry);
    if (++counted_ >= max_conns_) CloseOldestIdleLocked();
  }
  srv::StartConnection(*this, std::move(entry), a.ioc);
}

void ServerImpl::ConnectionDone(std::uint64_t id) {
  // What a connection's buffers and TLS state take, about: after a burst of
  // connections ends, their memory is given back too.
  memory_return_->NoteFreed(kConnectionBytes);
  sync::MutexLock lock(mu_);
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  if (it->second->state != ConnState::kHijacked) --counted_;
  conns_.erase(it);
  ResumeAcceptorsLocked();
  ChangedLocked();
}

void ServerImpl::ResumeAcceptorsLocked() {
  if (counted_ >= max_conns_) return;
  for (const auto& g : groups_) {
    for (const auto& a : g->acceptors) {
      if (!a->paused) continue;
      a->paused = false;
      --paused_;
      asio::post(a->ioc, [self = shared_from_this(), a] { self->StartAccept(a); });
    }
  }
}

bool ServerImpl::EnterIdle(ConnEntry& entry, bool request_waiting) {
  // A request already received is served, whatever the cap says.
  if (request_waiting) return !shutting_down_;
  entry.since = NowTicks();
  entry.state = ConnState::kIdle;
  // Shutdown marks itself before it looks for idle connections, and this
  // connection marks itself idle before it looks at shutdown: one of the two
  // sees the other. At the cap, idle connections make room for new ones.
  return !shutting_down_ && paused_ == 0;
}

void ServerImpl::EnterActive(ConnEntry& entry) { entry.state = ConnState::kActive; }

void ServerImpl::MarkHijacked(ConnEntry& entry) {
  sync::MutexLock lock(mu_);
  entry.state = ConnState::kHijacked;
  hijacked_.push_back(entry.stream);
  --counted_;
  // A taken-over connection no longer counts: a paused acceptor may go on.
  ResumeAcceptorsLocked();
  ChangedLocked();
}

void ServerImpl::CloseAcceptorsLocked() {
  for (const auto& g : groups_) {
    for (const auto& a : g->acceptors) {
      asio::post(a->ioc, [self = shared_from_this(), a] {
        error_code ignored;
        a->retry.cancel();
        if (!a->acceptor.is_open()) return;
        a->acceptor.close(ignored);
        bool paused;
        {
          sync::MutexLock lock(self->mu_);
          paused = std::exchange(a->paused, false);
          if (paused) --self->paused_;
        }
        // A paused acceptor has no accept in flight to report its end.
        if (paused) self->AcceptorDone(a, errs::Error());
      });
    }
  }
}

void ServerImpl::CloseIdleLocked() {
  const auto now = NowTicks();
  const auto grace = std::chrono::duration_cast<SteadyTime::duration>(kNewConnGrace).count();
  for (auto& [id, e] : conns_) {
    const ConnState state = e->state;
    const bool idle =
        state == ConnState::kIdle || (state == ConnState::kNew && now - e->since.load() > grace);
    if (idle && !e->close_requested) {
      e->close_requested = true;
      // The connection sees its wait for a request end and closes.
      e->stream->ShutdownRead();
    }
  }
}

void ServerImpl::CloseOldestIdleLocked() {
  ConnEntry* oldest = nullptr;
  for (auto& [id, e] : conns_) {
    if (e->state != ConnState::kIdle || e->close_requested) continue;
    if (oldest == nullptr || e->since.load() < oldest->since.load()) oldest = e.get();
  }
  if (oldest == nullptr) return;
  oldest->close_requested = true;
  oldest->stream->ShutdownRead();
}

bool ServerImpl::OnlyHijackedLeftLocked() const {
  for (const auto& [id, e] : conns_) {
    if (e->state != ConnState::kHijacked) return false;
  }
  return true;
}

errs::Result<void> ServerImpl::Shutdown(const ctx::Context& c) {
  {
    sync::MutexLock lock(mu_);
    shutting_down_ = true;
    // After Close the I/O threads have ended: nothing may be queued for
    // them any more (see Serve).
    if (!closed_) CloseAcceptorsLocked();
    ChangedLocked();
    serve_cv_.NotifyAll();
  }
  for (;;) {
    bool done;
    std::uint64_t seen;
    {
      sync::MutexLock lock(mu_);
      CloseIdleLocked();
      done = OnlyHijackedLeftLocked();
      seen = changes_;
    }
    if (done) return {};
    if (c.Done()) return errs::Fail(c.Err());
    // Wake on every change, and now and then for connections that have just
    // grown old enough to count as idle.
    auto [poll, cancel] = ctx::WithTimeout(c, std::chrono::milliseconds(500));
    {
      sync::MutexLock lock(mu_);
      ctx::Wait(poll, lock, cv_, [&]() KV_REQUIRES(mu_) { return changes_ != seen; });
    }
    cancel();
  }
}

errs::Result<void> ServerImpl::Close() {
  std::vector<std::shared_ptr<srv::Stream>> streams;
  {
    sync::MutexLock lock(mu_);
    shutting_down_ = true;
    if (!closed_) CloseAcceptorsLocked();
    closed_ = true;
    for (const auto& [id, e] : conns_) streams.push_back(e->stream);
    for (const auto& w : hijacked_) {
      if (auto s = w.lock()) streams.push_back(std::move(s));
    }
    hijacked_.clear();
    ChangedLocked();
    serve_cv_.NotifyAll();
  }
  // Connections first, so that a handler ending with its context cannot
  // get an answer out any more.
  for (const auto& s : streams) s->Close(srv::CloseMode::kAbort);
  base_cancel_();
  {
    sync::MutexLock lock(mu_);
    cv_.Wait(lock, [this]() KV_REQUIRES(mu_) { return conns_.empty(); });
  }
  workers_->Stop();
  memory_return_->Stop();
  io_->Stop();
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
