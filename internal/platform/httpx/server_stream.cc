/*
 * Carries the bytes of one connection, plain or TLS, for blocking callers on other threads and for
 * callback code on the connection's I/O thread. Each pool thread runs one io_context, where socket
 * operations, their completions and timers run; blocking calls post work there and wait on cv_
 * until the completion clears a flag. Input arrives through one read at a time into fill_buf_, is
 * appended to avail_ by OnFilled and is consumed from there. mu_ guards the flags, errors and
 * buffered input that both sides share. Close and AsyncClose are the blocking and callback forms
 * of the same shutdown, and both end in CloseSocket.
 */
#include "internal/platform/httpx/server_stream.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <utility>

#include "internal/platform/sync/sync.h"

namespace kalvento::httpx::srv {

namespace asio = boost::asio;

using boost::system::error_code;

// A zero or negative duration means no limit: a setting of 0 gives kNoDeadline, one of 5 s gives
// start + 5 s.
SteadyTime After(SteadyTime start, std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return kNoDeadline;
  return start + std::chrono::duration_cast<SteadyTime::duration>(d);
}

// ---------------------------------------------------------------------------
// IoPool

// Connections that keep their TLS record buffers (about 34 KiB each)
// between requests: a few MiB at most, however many connections are open.
constexpr int kRecordBufferSlots = 128;

// Each context has a single thread, so the handlers of one connection never run at the same time
// and need no strand. What they share with other threads still needs mu_.
IoPool::IoPool(int threads)
    : record_buffer_slots_(std::make_shared<std::atomic<int>>(kRecordBufferSlots)) {
  for (int i = 0; i < threads; ++i) {
    contexts_.push_back(std::make_unique<asio::io_context>(1));
    // Without the guard, run() would return as soon as the context had nothing to do, and the
    // thread would end before its first connection.
    work_.push_back(asio::make_work_guard(*contexts_.back()));
  }
  for (int i = 0; i < threads; ++i) {
    asio::io_context& ioc = *contexts_[static_cast<std::size_t>(i)];
    threads_.emplace_back([&ioc] {
      // A write to a peer that has gone must fail with EPIPE, not end the
      // process: the TLS BIO and Asio send with MSG_NOSIGNAL, and SIGPIPE
      // stays blocked here for anything else that writes to a socket.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      for (;;) {
        try {
          // After an exception run() may be called again without a restart, and goes on with the
          // handlers still queued. A normal return means the guard is gone and no work is left.
          ioc.run();
          return;
        } catch (...) {
          // Completion handlers do not throw; should one do so anyway, the
          // other connections must keep being served.
        }
      }
    });
  }
}

IoPool::~IoPool() { Stop(); }

// Dropping the guards does not interrupt anything: each run() returns once its outstanding
// operations have ended, so the joins last as long as connections still have work pending. The
// threads are swapped out under the lock, so a second call finds none to join.
void IoPool::Stop() {
  std::vector<std::thread> threads;
  {
    sync::MutexLock lock(mu_);
    work_.clear();
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

// ---------------------------------------------------------------------------
// Stream

namespace {

std::string FormatEndpoint(const tcp::endpoint& ep) {
  auto addr = ep.address();
  // An IPv4 client accepted on an IPv6 socket shows up as a mapped address; it is turned back so
  // that the same client reads the same on either kind of socket.
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

// A peer that drops the connection without a TLS close_notify gives stream_truncated, which counts
// here as a plain end of input.
bool IsEndOfStream(const error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

// Shared by a blocking RunOp, the operation it posted and the deadline's callback, so that it
// lives until the last of them is done with it.
struct OpState {
  bool done = false;
  bool timed_out = false;
  error_code ec;
};

}  // namespace

Stream::Stream(std::shared_ptr<IoPool> pool, tcp::socket socket,
               std::shared_ptr<asio::ssl::context> tls)
    : pool_(std::move(pool)),
      socket_(std::move(socket)),
      tls_ctx_(std::move(tls)),
      read_timer_(socket_.get_executor()),
      write_timer_(socket_.get_executor()),
      op_timer_(socket_.get_executor()) {
  if (tls_ctx_)
    tls_ =
        std::make_shared<TlsIo>(socket_, tls_ctx_->native_handle(), pool_->record_buffer_slots());
  error_code ec;
  // Asked for now because a socket whose peer has gone can no longer tell it; on failure
  // remote_addr_ stays empty.
  const auto ep = socket_.remote_endpoint(ec);
  if (!ec) remote_addr_ = FormatEndpoint(ep);
}

Stream::~Stream() = default;

template <class F>
void Stream::Post(F&& f) {
  // The handler holds a reference to the stream, which is why the functions passed in may capture
  // a bare this.
  asio::post(socket_.get_executor(),
             [self = shared_from_this(), f = std::forward<F>(f)]() mutable { f(); });
}

void Stream::Arm(Timer& t, SteadyTime when, std::function<void()> on_expire) {
  if (when == kNoDeadline) {
    Disarm(t);
    return;
  }
  t.on_expire = std::move(on_expire);
  t.due = when;
  // A wait that ends no later than the deadline serves it: on waking it
  // waits on for the rest. Every request moves the idle and read deadlines
  // later, and would otherwise cost a cancelled wait and a new one.
  if (t.waiting && t.armed_at <= when) return;
  Wait(t, when);
}

void Stream::Wait(Timer& t, SteadyTime until) {
  // Setting a new expiry cancels the old wait, but its handler still runs, perhaps without an
  // error if it was already queued. The changed number makes it return without touching the new
  // wait's state.
  ++t.gen;
  t.armed_at = until;
  t.waiting = true;
  t.timer.expires_at(until);
  t.timer.async_wait([self = shared_from_this(), &t, gen = t.gen](const error_code& ec) {
    if (gen != t.gen) return;
    const SteadyTime ended = t.armed_at;
    t.waiting = false;
    t.armed_at = kNoDeadline;
    // A disarmed timer ends here: the wake finds no callback and leaves the timer idle.
    if (ec || !t.on_expire) return;
    if (t.due > ended && std::chrono::steady_clock::now() < t.due) {
      self->Wait(t, t.due);
      return;
    }
    // Moved out before the call because the callback may arm this timer again or reach
    // CloseSocket, which clears on_expire and would destroy the function while it runs.
    std::function<void()> fire = std::move(t.on_expire);
    t.on_expire = nullptr;
    fire();
  });
}

// The wait stays pending when the deadline is still to come: the next
// operation of the same phase finds it armed.
void Stream::Disarm(Timer& t) { t.on_expire = nullptr; }

// Needs mu_ held, for closed_. The order matters: a timeout is carried out by shutting, cancelling
// or closing the socket, so the error code alone would look like an end of stream or a cancelled
// operation.
errs::Error Stream::Translate(const error_code& ec, bool timed_out) const {
  if (timed_out) return kErrTimeout;
  if (closed_) return kErrClosed;
  if (IsEndOfStream(ec)) return kErrEOF;
  return errs::New(ec.message());
}

// Runs on the I/O thread and without mu_ held, as it takes it at the end. Closing makes pending
// operations complete with an error, and their completions clear the in-flight flags that blocked
// callers wait for.
void Stream::CloseSocket() {
  for (Timer* t : {&read_timer_, &write_timer_, &op_timer_}) {
    // Makes wakes that are already queued return at once.
    ++t->gen;
    t->waiting = false;
    t->on_expire = nullptr;
    t->timer.cancel();
  }
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  sync::MutexLock lock(mu_);
  closed_ = true;
}

// --- reading ---------------------------------------------------------------

void Stream::StartFillLocked() {
  // Set before the read really starts, so that another caller taking mu_ in between does not start
  // a second read into fill_buf_.
  fill_in_flight_ = true;
  Post([this] { StartFill(); });
}

// The caller has already set fill_in_flight_. The timer comes after the read; ArmReadTimer checks
// the flag again, so a read that has ended by then is not timed.
void Stream::StartFill() {
  auto done = [self = shared_from_this()](const error_code& ec, std::size_t n) {
    self->OnFilled(ec, n);
  };
  if (tls_) {
    tls_->AsyncReadSome(asio::buffer(fill_buf_), std::move(done));
  } else {
    socket_.async_read_some(asio::buffer(fill_buf_), std::move(done));
  }
  ArmReadTimer();
}

void Stream::ArmReadTimer() {
  SteadyTime when;
  {
    sync::MutexLock lock(mu_);
    // The read deadline applies only while someone waits for data. A read started by Watch or
    // ReadAhead may stay pending without a limit until a reader joins it.
    if (!fill_in_flight_ || (waiting_readers_ == 0 && !async_waiter_)) return;
    when = read_deadline_;
  }
  Arm(read_timer_, when, [this] {
    {
      sync::MutexLock lock(mu_);
      if (!fill_in_flight_) return;
      // Set before the shutdown, so that the end of stream it causes is reported as kErrTimeout.
      read_timed_out_ = true;
    }
    // Ends the pending read (it sees the end of the stream) without
    // disturbing a write in flight.
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_receive, ignored);
  });
}

// Decides under mu_ whom to tell, moves those callbacks out and calls them after releasing it,
// since they may call back into the stream and take mu_ themselves.
void Stream::OnFilled(const error_code& ec, std::size_t n) {
  Disarm(read_timer_);
  std::function<void()> gone;
  Done waiter;
  std::move_only_function<void()> after;
  errs::Error err;
  {
    sync::MutexLock lock(mu_);
    fill_in_flight_ = false;
    if (!ec) {
      avail_.append(fill_buf_.data(), n);
    } else if (!read_err_) {
      read_err_ = Translate(ec, read_timed_out_);
    }
    // Either outcome ends the watch, but only an error calls on_gone_: arriving bytes show that
    // the client is still there.
    if (watching_ && (read_err_ || n > 0)) {
      watching_ = false;
      if (read_err_) gone = std::move(on_gone_);
      on_gone_ = nullptr;
    }
    if (async_waiter_ && (read_err_ || avail_pos_ < avail_.size())) {
      waiter = std::move(async_waiter_);
      async_waiter_ = nullptr;
      // Buffered bytes go first: a waiter that still has some to take gets no error now and meets
      // it on its next wait.
      if (avail_pos_ == avail_.size()) err = read_err_;
    } else if (async_waiter_) {
      // The read ended with neither bytes nor an error, so the waiter stays and another read
      // begins.
      StartFillLocked();
    }
    // A close that must wait for the read to be over leaves its next step here; it runs last,
    // after the waiter has been told.
    after = std::move(after_fill_);
    after_fill_ = nullptr;
    cv_.NotifyAll();
  }
  if (gone) gone();
  if (waiter) waiter(err);
  if (after) after();
}

// Blocks until there are bytes or an error, and hands out buffered bytes before reporting either
// an error or the close. It must not run on the I/O thread, which has to complete the read it
// waits for.
errs::Result<std::size_t> Stream::Read(std::span<char> out) {
  sync::MutexLock lock(mu_);
  for (;;) {
    if (avail_pos_ < avail_.size()) {
      const std::size_t n = std::min(out.size(), avail_.size() - avail_pos_);
      std::memcpy(out.data(), avail_.data() + avail_pos_, n);
      avail_pos_ += n;
      // With 10 bytes buffered and room for 4, three calls return 4, 4 and 2, and the last one
      // empties the buffer. Until then only avail_pos_ moves, so no bytes are shifted.
      if (avail_pos_ == avail_.size()) {
        avail_.clear();
        avail_pos_ = 0;
      }
      return n;
    }
    if (read_err_) return errs::Fail(read_err_);
    if (closed_) return errs::Fail(kErrClosed);
    if (!fill_in_flight_) StartFillLocked();
    ++waiting_readers_;
    // Posted even when the read was already in flight: one begun by Watch has no timer running,
    // and now has a reader whose deadline counts.
    Post([this] { ArmReadTimer(); });
    cv_.Wait(lock, [this]() KV_REQUIRES(mu_) { return !fill_in_flight_; });
    --waiting_readers_;
  }
}

void Stream::Unread(std::string_view bytes) {
  if (bytes.empty()) return;
  sync::MutexLock lock(mu_);
  // The bytes go in front of what is still unread: with "abcdef" buffered and 4 bytes taken,
  // giving back "cd" leaves "cdef".
  avail_ = std::string(bytes) + avail_.substr(avail_pos_);
  avail_pos_ = 0;
}

void Stream::SetReadDeadline(SteadyTime t) {
  sync::MutexLock lock(mu_);
  read_deadline_ = t;
  // Without a blocked reader the new value is simply picked up when the timer is next armed.
  if (fill_in_flight_ && waiting_readers_ > 0) Post([this] { ArmReadTimer(); });
}

// At most one watcher is kept, and a new one replaces the last. If reading has already failed,
// on_gone runs before this returns, with mu_ released; if bytes are waiting, it is not called at
// all.
void Stream::Watch(std::function<void()> on_gone) {
  {
    sync::MutexLock lock(mu_);
    // Bytes of a next request are waiting: the client is still there.
    if (avail_pos_ < avail_.size()) return;
    if (!read_err_) {
      watching_ = true;
      on_gone_ = std::move(on_gone);
      if (!fill_in_flight_) StartFillLocked();
      return;
    }
  }
  on_gone();
}

// The read itself goes on, and what it brings is kept in avail_ for the next request. A callback
// that OnFilled has already taken out still runs.
void Stream::Unwatch() {
  sync::MutexLock lock(mu_);
  watching_ = false;
  on_gone_ = nullptr;
}

void Stream::ReadAhead() {
  {
    sync::MutexLock lock(mu_);
    if (avail_pos_ < avail_.size() || read_err_ || closed_ || fill_in_flight_) return;
    fill_in_flight_ = true;
  }
  // On the I/O thread already: started here rather than posted, which would
  // cost a trip through the queue per request.
  StartFill();
}

// A pending read ends as if the peer had closed, while writing goes on undisturbed.
void Stream::ShutdownRead() {
  Post([this] {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_receive, ignored);
  });
}

// --- writing ---------------------------------------------------------------

void Stream::ArmWriteTimer() {
  SteadyTime when;
  {
    sync::MutexLock lock(mu_);
    if (!write_in_flight_) return;
    when = write_deadline_;
  }
  Arm(write_timer_, when, [this] {
    {
      sync::MutexLock lock(mu_);
      if (!write_in_flight_) return;
      write_timed_out_ = true;
    }
    // Unlike a read timeout this ends the whole connection: part of the data may be out already,
    // so nothing sensible could follow it.
    CloseSocket();
  });
}

errs::Result<void> Stream::Write(std::string_view data) {
  // Held for the whole call, so that blocking writers take turns. It comes before mu_, which the
  // wait below releases for the completion to take.
  sync::MutexLock writer(write_mu_);
  sync::MutexLock lock(mu_);
  if (write_err_) return errs::Fail(write_err_);
  if (closed_) return errs::Fail(kErrClosed);
  if (data.empty()) return {};
  if (std::chrono::steady_clock::now() >= write_deadline_) {
    // The error is kept, so every later write fails too, even if the deadline is moved.
    write_err_ = kErrTimeout;
    Post([this] { CloseSocket(); });
    return errs::Fail(write_err_);
  }
  write_in_flight_ = true;
  // Only a view of the data is captured. That is enough because this call does not return before
  // the write has ended.
  Post([this, data] {
    auto done = [self = shared_from_this()](const error_code& ec, std::size_t) {
      self->Disarm(self->write_timer_);
      sync::MutexLock lock(self->mu_);
      self->write_in_flight_ = false;
      if (ec) self->write_err_ = self->Translate(ec, self->write_timed_out_);
      self->cv_.NotifyAll();
    };
    if (tls_) {
      tls_->AsyncWrite(asio::buffer(data), std::move(done));
    } else {
      asio::async_write(socket_, asio::buffer(data), std::move(done));
    }
    ArmWriteTimer();
  });
  cv_.Wait(lock, [this]() KV_REQUIRES(mu_) { return !write_in_flight_; });
  if (write_err_) return errs::Fail(write_err_);
  return {};
}

void Stream::WriteSoon(std::string data) {
  // Both the posted step and the completion callback hold the buffer, so the bytes live until the
  // write is over. A failure is not passed on here but stays in write_err_ for the next writer.
  auto buffer = std::make_shared<std::string>(std::move(data));
  asio::post(socket_.get_executor(), [self = shared_from_this(), buffer] {
    self->AsyncWrite(*buffer, [buffer](errs::Error) {});
  });
}

void Stream::SetWriteDeadline(SteadyTime t) {
  sync::MutexLock lock(mu_);
  write_deadline_ = t;
  if (write_in_flight_) Post([this] { ArmWriteTimer(); });
}

// --- handshake and closing -------------------------------------------------

errs::Error Stream::RunOp(const std::function<void(std::function<void(error_code)>)>& start,
                          SteadyTime deadline) {
  // Runs one asynchronous operation on the I/O thread and blocks until it completes. An expired
  // deadline only cancels the socket; the wait still ends through the operation's own completion,
  // so start must see to it that its callback is called.
  auto st = std::make_shared<OpState>();
  sync::MutexLock lock(mu_);
  Post([this, st, start, deadline] {
    Arm(op_timer_, deadline, [this, st] {
      st->timed_out = true;
      // Cancelling ends the operation whether it waits to read or to write.
      error_code ignored;
      socket_.cancel(ignored);
    });
    start([self = shared_from_this(), st](error_code ec) {
      self->Disarm(self->op_timer_);
      sync::MutexLock lock(self->mu_);
      st->done = true;
      st->ec = ec;
      self->cv_.NotifyAll();
    });
  });
  cv_.Wait(lock, [&]() KV_REQUIRES(mu_) { return st->done; });
  if (!st->ec) return errs::Error();
  return Translate(st->ec, st->timed_out);
}

TLSState Stream::tls_state() const {
  TLSState st;
  if (!tls_) return st;
  SSL* ssl = tls_->native_handle();
  st.version = ::SSL_get_version(ssl);
  if (const SSL_CIPHER* cipher = ::SSL_get_current_cipher(ssl)) {
    st.cipher_suite = ::SSL_CIPHER_get_name(cipher);
  }
  if (const char* name = ::SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) {
    st.server_name = name;
  }
  auto add_der = [&st](X509* cert) {
    // With a null pointer i2d_X509 allocates the output itself, so it has to be released with
    // OPENSSL_free, which also accepts null if encoding failed.
    unsigned char* der = nullptr;
    const int len = ::i2d_X509(cert, &der);
    if (len > 0) {
      st.peer_certificates.emplace_back(reinterpret_cast<const char*>(der),
                                        static_cast<std::size_t>(len));
    }
    ::OPENSSL_free(der);
  };
  // On the server side OpenSSL leaves the client's own certificate out of the peer chain, so it is
  // added first and the chain follows.
  if (X509* leaf = ::SSL_get0_peer_certificate(ssl)) add_der(leaf);
  if (STACK_OF(X509)* chain = ::SSL_get_peer_cert_chain(ssl)) {
    for (int i = 0; i < sk_X509_num(chain); ++i) add_der(sk_X509_value(chain, i));
  }
  return st;
}

// Cancels everything pending on the socket, not just the read. The cancelled read leaves its error
// in read_err_, so later reads fail; this suits a stream about to be closed.
void Stream::CancelFillAndWait(sync::MutexLock& lock) {
  if (!fill_in_flight_) return;
  Post([this] {
    error_code ignored;
    socket_.cancel(ignored);
  });
  cv_.Wait(lock, [this]() KV_REQUIRES(mu_) { return !fill_in_flight_; });
}

void Stream::Close(CloseMode mode, std::chrono::milliseconds linger) {
  if (mode == CloseMode::kAbort) {
    {
      sync::MutexLock lock(mu_);
      if (closed_) return;
      // Set at once, so that new reads and writes fail even before the posted CloseSocket has run.
      closed_ = true;
    }
    Post([this] { CloseSocket(); });
    return;
  }

  sync::MutexLock lock(mu_);
  // Only the first orderly close does the work. An abort does not look at closing_, so it can
  // still cut that close short, and the orderly close uses it as its own last step.
  if (closing_ || closed_) return;
  closing_ = true;
  // A close_notify makes sense only once the handshake has succeeded and while the outgoing record
  // stream is unbroken.
  const bool notify = tls_ != nullptr && handshake_done_ && !write_err_;
  const SteadyTime deadline = std::chrono::steady_clock::now() + linger;

  if (mode == CloseMode::kNotify) {
    if (fill_in_flight_) {
      ShutdownRead();
      cv_.Wait(lock, [this]() KV_REQUIRES(mu_) { return !fill_in_flight_; });
    }
    // RunOp and the final Close take mu_ themselves.
    lock.Unlock();
    if (notify) {
      // With reading shut, the shutdown sends close_notify and returns at
      // once instead of waiting for the peer's.
      RunOp(
          [this](std::function<void(error_code)> done) {
            error_code ignored;
            socket_.shutdown(tcp::socket::shutdown_receive, ignored);
            tls_->AsyncShutdown([done = std::move(done)](const error_code& ec) { done(ec); });
          },
          std::chrono::steady_clock::now() + std::chrono::seconds(1));
    }
    Close(CloseMode::kAbort);
    return;
  }

  // kLinger.
  if (tls_) {
    // The TLS shutdown reads too (discarding whatever data still comes), so
    // the watching read must be out of the way.
    CancelFillAndWait(lock);
    lock.Unlock();
    if (notify) {
      RunOp(
          [this](std::function<void(error_code)> done) {
            tls_->AsyncShutdown([done = std::move(done)](const error_code& ec) { done(ec); });
          },
          deadline);
    }
  } else {
    // Closing a plain socket with unread input can make TCP send a reset, which may destroy an
    // answer the peer has not read yet. So the sending side is shut first and input is read away
    // until the peer closes.
    const bool drain = !read_err_ && !write_err_;
    // One fixed point in time for all reads of the drain: with a linger of 500 ms, a peer that
    // keeps sending is still cut off after 500 ms in total.
    read_deadline_ = deadline;
    lock.Unlock();
    if (drain) {
      Post([this] {
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
      });
      std::array<char, 16 * 1024> scratch;
      while (Read(scratch)) {
      }
    }
  }
  Close(CloseMode::kAbort);
}

// --- the connection's own coroutine ---------------------------------------

void Stream::Later(Done done, errs::Error err) {
  // Posted instead of called, so that done never runs inside the call that was given it, nor under
  // mu_, which AsyncWrite still holds when it comes here.
  asio::post(socket_.get_executor(), [self = shared_from_this(), done = std::move(done),
                                      err = std::move(err)]() mutable { done(std::move(err)); });
}

void Stream::AsyncWaitData(Done done) {
  errs::Error err;
  bool ready = true;
  bool start = false;
  {
    sync::MutexLock lock(mu_);
    // Nothing to do: bytes are buffered, so done is called without an error, even if a read error
    // waits behind them.
    if (avail_pos_ < avail_.size()) {
    } else if (read_err_) {
      err = read_err_;
    } else if (closed_) {
      err = kErrClosed;
    } else {
      ready = false;
      // There is room for one waiter, so a second wait must not begin before the first has been
      // answered.
      async_waiter_ = std::move(done);
      if (!fill_in_flight_) fill_in_flight_ = start = true;
    }
  }
  if (ready) {
    Later(std::move(done), std::move(err));
    return;
  }
  // On the I/O thread already: the read starts here (and arms the timer)
  // rather than through the queue, a trip per request.
  if (start) {
    StartFill();
    return;
  }
  ArmReadTimer();
}

void Stream::TakeBuffered(std::string& into) {
  sync::MutexLock lock(mu_);
  into.append(avail_, avail_pos_);
  avail_.clear();
  avail_pos_ = 0;
}

// The caller keeps the bytes alive until done is called, and starts no other write before then:
// write_mu_ is not taken here.
void Stream::AsyncWrite(std::string_view data, Done done) {
  {
    sync::MutexLock lock(mu_);
    errs::Error err = write_err_ ? write_err_ : closed_ ? kErrClosed : errs::Error();
    if (!err && std::chrono::steady_clock::now() >= write_deadline_) {
      write_err_ = err = kErrTimeout;
      asio::post(socket_.get_executor(), [self = shared_from_this()] { self->CloseSocket(); });
    }
    if (err || data.empty()) {
      Later(std::move(done), std::move(err));
      return;
    }
    write_in_flight_ = true;
  }
  auto finished = [self = shared_from_this(), done = std::move(done)](const error_code& ec,
                                                                      std::size_t) mutable {
    self->Disarm(self->write_timer_);
    errs::Error err;
    {
      sync::MutexLock lock(self->mu_);
      self->write_in_flight_ = false;
      if (ec) self->write_err_ = self->Translate(ec, self->write_timed_out_);
      err = self->write_err_;
      self->cv_.NotifyAll();
    }
    // Called after mu_ is released, so that done may start the next write straight away.
    done(std::move(err));
  };
  if (tls_) {
    tls_->AsyncWrite(asio::buffer(data), std::move(finished));
  } else {
    asio::async_write(socket_, asio::buffer(data), std::move(finished));
  }
  ArmWriteTimer();
}

bool Stream::TryWrite(std::string_view data) {
  if (!tls_ || data.empty()) return false;
  {
    sync::MutexLock lock(mu_);
    // A passed deadline only gives false here and records no error; the AsyncWrite that the caller
    // falls back on reports the timeout and closes the socket.
    if (write_err_ || closed_ || write_in_flight_ ||
        std::chrono::steady_clock::now() >= write_deadline_) {
      return false;
    }
  }
  return tls_->TryWrite(asio::buffer(data));
}

void Stream::AsyncHandshake(SteadyTime deadline, Done done) {
  auto timed_out = std::make_shared<bool>(false);
  Arm(op_timer_, deadline, [this, timed_out] {
    *timed_out = true;
    error_code ignored;
    socket_.cancel(ignored);
  });
  tls_->AsyncHandshake(
      [self = shared_from_this(), timed_out, done = std::move(done)](const error_code& ec) mutable {
        self->Disarm(self->op_timer_);
        errs::Error err;
        {
          sync::MutexLock lock(self->mu_);
          if (ec) {
            err = self->Translate(ec, *timed_out);
          } else {
            // Stays false after a failed handshake, so that closing skips the close_notify.
            self->handshake_done_ = true;
          }
        }
        done(std::move(err));
      });
}

// Sends close_notify and, unless reading was shut, waits for the peer's
// (discarding the data still coming) until the deadline.
void Stream::AsyncShutdownTLS(SteadyTime deadline, std::move_only_function<void()> then) {
  Arm(op_timer_, deadline, [this] {
    error_code ignored;
    socket_.cancel(ignored);
  });
  tls_->AsyncShutdown(
      [self = shared_from_this(), then = std::move(then)](const error_code&) mutable {
        // The outcome is ignored: whether the peer answered or the deadline cancelled the wait,
        // the close goes on.
        self->Disarm(self->op_timer_);
        then();
      });
}

// Reads and discards until the peer closes or the read deadline passes.
void Stream::AsyncDrain(std::move_only_function<void()> then) {
  AsyncWaitData([self = shared_from_this(), then = std::move(then)](errs::Error err) mutable {
    if (err) {
      then();
      return;
    }
    {
      sync::MutexLock lock(self->mu_);
      // Emptied before waiting again; otherwise AsyncWaitData would report the same bytes as ready
      // for ever.
      self->avail_.clear();
      self->avail_pos_ = 0;
    }
    self->AsyncDrain(std::move(then));
  });
}

// Called on the I/O thread and never blocks. Whatever path is taken, finish runs once: it aborts
// what is left of the connection and then calls done.
void Stream::AsyncClose(CloseMode mode, std::chrono::milliseconds linger,
                        std::move_only_function<void()> done) {
  auto finish = [self = shared_from_this(), done = std::move(done)]() mutable {
    self->Close(CloseMode::kAbort);
    done();
  };
  bool notify;
  bool fill;
  bool drain;
  const SteadyTime deadline = std::chrono::steady_clock::now() + linger;
  {
    sync::MutexLock lock(mu_);
    if (mode == CloseMode::kAbort || closing_ || closed_) {
      // Also taken when another close is under way, which this one then cuts short.
      asio::post(socket_.get_executor(), std::move(finish));
      return;
    }
    closing_ = true;
    notify = tls_ != nullptr && handshake_done_ && !write_err_;
    fill = fill_in_flight_;
    drain = !read_err_ && !write_err_;
    if (mode == CloseMode::kLinger && !tls_) read_deadline_ = deadline;
  }
  error_code ignored;
  if (mode == CloseMode::kNotify) {
    // With reading shut, the TLS shutdown sends close_notify and ends at
    // once instead of waiting for the peer's.
    socket_.shutdown(tcp::socket::shutdown_receive, ignored);
    auto step = [self = shared_from_this(), notify, finish = std::move(finish)]() mutable {
      if (!notify) {
        finish();
        return;
      }
      self->AsyncShutdownTLS(std::chrono::steady_clock::now() + std::chrono::seconds(1),
                             std::move(finish));
    };
    if (fill) {
      // OnFilled runs on this same thread, so the read seen in flight above cannot have completed
      // in between and will find the step.
      sync::MutexLock lock(mu_);
      after_fill_ = std::move(step);
    } else {
      step();
    }
    return;
  }
  // kLinger.
  if (tls_) {
    // The TLS shutdown reads too, so the watching read must be out of the
    // way first.
    auto step = [self = shared_from_this(), notify, deadline,
                 finish = std::move(finish)]() mutable {
      if (!notify) {
        finish();
        return;
      }
      self->AsyncShutdownTLS(deadline, std::move(finish));
    };
    if (fill) {
      socket_.cancel(ignored);
      sync::MutexLock lock(mu_);
      after_fill_ = std::move(step);
    } else {
      step();
    }
    return;
  }
  // After an error in either direction there is no answer left to protect, so the socket is closed
  // at once.
  if (!drain) {
    finish();
    return;
  }
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  {
    sync::MutexLock lock(mu_);
    avail_.clear();
    avail_pos_ = 0;
  }
  AsyncDrain(std::move(finish));
}

// ---------------------------------------------------------------------------
// HijackedConn

HijackedConn::~HijackedConn() { stream_->Close(CloseMode::kAbort); }

errs::Result<std::size_t> HijackedConn::Read(const ctx::Context& c, std::span<char> buffer) {
  if (c.Done()) return errs::Fail(c.Err());
  // Shutting the reading side is how a cancelled context wakes a blocked read. It cannot be
  // undone, so later reads on the connection see its end as well.
  auto stop = ctx::AfterFunc(c, [s = stream_] { s->ShutdownRead(); });
  auto r = stream_->Read(buffer);
  stop();
  if (!r) {
    // Checked first because the cancellation itself looks like an end of stream, which would
    // otherwise be returned as 0, the sign of a normal end.
    if (c.Done()) return errs::Fail(c.Err());
    if (errs::Is(r.error(), kErrEOF)) return 0;
  }
  return r;
}

errs::Result<std::size_t> HijackedConn::Write(const ctx::Context& c, std::string_view data) {
  if (c.Done()) return errs::Fail(c.Err());
  // Cancelling a write gives up the whole connection, as there is no telling how much of the data
  // has gone out.
  auto stop = ctx::AfterFunc(c, [s = stream_] { s->Close(CloseMode::kAbort); });
  auto r = stream_->Write(data);
  stop();
  if (!r) {
    if (c.Done()) return errs::Fail(c.Err());
    return errs::Fail(r.error());
  }
  return data.size();
}

void HijackedConn::Close() { stream_->Close(CloseMode::kNotify); }

}  // namespace kalvento::httpx::srv
