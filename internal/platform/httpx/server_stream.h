#pragma once

// Internal to the server's .cc files: the I/O threads and one accepted
// connection (TCP, optionally TLS) with absolute deadlines. Every socket
// operation runs asynchronously on the connection's I/O thread. The
// connection's own coroutine uses the Async calls there; a handler on a
// worker thread uses the blocking calls, which hand the operation to the I/O
// thread and wait for its completion. That keeps one read and one write in
// flight at the same time (a handler writing while a background read watches
// for the client leaving) and lets any thread abort the connection.

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/httpx/server_tls_io.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::httpx::srv {

using tcp = boost::asio::ip::tcp;
using SteadyTime = std::chrono::steady_clock::time_point;
inline constexpr SteadyTime kNoDeadline = SteadyTime::max();

inline const errs::Error kErrTimeout = errs::New("i/o timeout");
inline const errs::Error kErrEOF = errs::New("EOF");
inline const errs::Error kErrClosed = errs::New("use of closed network connection");

// The deadline `d` after `start`, or none for a zero duration.
SteadyTime After(SteadyTime start, std::chrono::nanoseconds d);

// A fixed set of io_contexts, each run by a thread of its own until Stop.
// A connection lives on one of them, so its handlers never run in parallel.
class IoPool {
 public:
  explicit IoPool(int threads);
  ~IoPool();
  IoPool(const IoPool&) = delete;
  IoPool& operator=(const IoPool&) = delete;

  int size() const { return static_cast<int>(contexts_.size()); }
  // How many more of the pool's TLS connections may keep their record
  // buffers between requests.
  const std::shared_ptr<std::atomic<int>>& record_buffer_slots() const {
    return record_buffer_slots_;
  }
  boost::asio::io_context& context(int i) { return *contexts_[static_cast<std::size_t>(i)]; }
  // Lets the outstanding operations complete, then joins the threads. Must
  // not run on one of them.
  void Stop();

 private:
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  std::vector<Guard> work_;
  std::vector<std::thread> threads_;
  sync::Mutex mu_;
  std::shared_ptr<std::atomic<int>> record_buffer_slots_ KV_GUARDED_BY(mu_);
};

// Completion of an asynchronous step: no error, or why it failed.
using Done = std::move_only_function<void(errs::Error)>;

enum class CloseMode {
  // Close at once, from any thread; nothing more is sent.
  kAbort,
  // Send TLS close_notify (without waiting for the answer), then close.
  kNotify,
  // Send close_notify or FIN, then keep reading and discarding until the
  // peer closes or the linger time ends, so that unread request bytes do
  // not turn the close into a reset that destroys the answer at the peer.
  kLinger,
};

// Where a request reader's bytes come from: the connection, or bytes in
// memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at least one byte; fails with kErrEOF at the end of the bytes.
  virtual errs::Result<std::size_t> Read(std::span<char> out) = 0;
};

class Stream : public ByteSource, public std::enable_shared_from_this<Stream> {
 public:
  // `socket` must have been accepted on one of `pool`'s contexts.
  Stream(std::shared_ptr<IoPool> pool, tcp::socket socket,
         std::shared_ptr<boost::asio::ssl::context> tls);
  ~Stream() override;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  const std::string& remote_addr() const { return remote_addr_; }
  bool is_tls() const { return tls_ != nullptr; }

  // Facts of the finished handshake.
  TLSState tls_state() const;

  // Reads at least one byte (from bytes buffered first). Fails with kErrEOF
  // at the end, kErrTimeout past the read deadline (which ends reading for
  // good), kErrClosed after a close.
  errs::Result<std::size_t> Read(std::span<char> out) override;
  // Puts bytes back in front of the buffered ones.
  void Unread(std::string_view bytes);
  // Writes everything. Past the write deadline the connection is closed.
  errs::Result<void> Write(std::string_view data);
  // Starts writing `data` on the I/O thread and returns at once; a failure
  // is seen by the next write or close. Nothing else may write meanwhile.
  void WriteSoon(std::string data);

  void SetReadDeadline(SteadyTime t);
  void SetWriteDeadline(SteadyTime t);

  // Starts a read nobody waits for: when it ends in an error or at the end
  // of the stream while watching, `on_gone` runs (on an I/O thread); when
  // bytes arrive, they are kept for the next Read and watching ends.
  void Watch(std::function<void()> on_gone);
  void Unwatch();
  // Starts reading ahead when nothing is buffered and no read is in flight,
  // so that a later Watch from a worker finds the read already started
  // instead of handing it to the I/O thread. Call on the I/O thread.
  void ReadAhead();

  // Ends reading for good: a waiting Read returns. Writes are unaffected.
  void ShutdownRead();

  // Closes the connection; see CloseMode. kNotify and kLinger block (at most
  // about `linger`), kAbort does not. Later calls do nothing.
  void Close(CloseMode mode, std::chrono::milliseconds linger = std::chrono::milliseconds(0));

  // Non-blocking counterparts, to be called on the connection's I/O thread
  // only; `done` runs there too, never before the call returned.
  //
  // Waits until bytes are buffered (TakeBuffered hands them out) or reading
  // failed, under the read deadline.
  void AsyncWaitData(Done done);
  // Appends the buffered bytes to `into`.
  void TakeBuffered(std::string& into);
  // Writes all of `data` (which must outlive the call) under the write
  // deadline.
  void AsyncWrite(std::string_view data, Done done);
  // Writes all of `data` at once when the connection takes it without
  // waiting (TLS only); false when AsyncWrite of the same bytes must follow.
  bool TryWrite(std::string_view data);
  void AsyncHandshake(SteadyTime deadline, Done done);
  // As Close, without holding the thread while the peer is waited for.
  void AsyncClose(CloseMode mode, std::chrono::milliseconds linger,
                  std::move_only_function<void()> done);

 private:
  // A deadline timer that stays armed while the deadline it was armed for
  // holds or moves later, so that neither the operations of one phase nor
  // the next request re-arm it.
  struct Timer {
    explicit Timer(const tcp::socket::executor_type& ex) : timer(ex) {}
    boost::asio::steady_timer timer;
    std::uint64_t gen = 0;
    // When the pending wait ends, and the deadline it serves (never
    // earlier: a deadline moved later is waited for in a second step).
    SteadyTime armed_at = kNoDeadline;
    SteadyTime due = kNoDeadline;
    bool waiting = false;
    std::function<void()> on_expire;
  };

  template <class F>
  void Post(F&& f);
  // On the strand.
  void Arm(Timer& t, SteadyTime when, std::function<void()> on_expire);
  // Starts the timer's wait until `until`.
  void Wait(Timer& t, SteadyTime until);
  void Disarm(Timer& t);
  void ArmReadTimer();
  void ArmWriteTimer();
  void StartFillLocked() KV_REQUIRES(mu_);
  // Starts the read StartFillLocked marked in flight; on the I/O thread.
  void StartFill();
  void Later(Done done, errs::Error err);
  void AsyncShutdownTLS(SteadyTime deadline, std::move_only_function<void()> then);
  void AsyncDrain(std::move_only_function<void()> then);
  void OnFilled(const boost::system::error_code& ec, std::size_t n);
  void CloseSocket();
  // Runs `start` (which starts one operation and hands it the completion)
  // on the strand, with an optional deadline, and waits for it.
  errs::Error RunOp(
      const std::function<void(std::function<void(boost::system::error_code)>)>& start,
      SteadyTime deadline);
  void CancelFillAndWait(sync::MutexLock& lock) KV_REQUIRES(mu_);
  errs::Error Translate(const boost::system::error_code& ec, bool timed_out) const;

  std::shared_ptr<IoPool> pool_;
  tcp::socket socket_;
  std::shared_ptr<boost::asio::ssl::context> tls_ctx_;
  std::shared_ptr<TlsIo> tls_;
  Timer read_timer_;
  Timer write_timer_;
  Timer op_timer_;
  std::string remote_addr_;

  mutable sync::Mutex mu_;
  sync::CondVar cv_;
  // Bytes read and not yet handed out.
  std::string avail_ KV_GUARDED_BY(mu_);
  std::size_t avail_pos_ KV_GUARDED_BY(mu_) = 0;
  bool fill_in_flight_ KV_GUARDED_BY(mu_) = false;
  // Owned by the read in flight (fill_in_flight_), which alone touches it.
  std::array<char, 8 * 1024> fill_buf_;
  errs::Error read_err_ KV_GUARDED_BY(mu_);
  bool read_timed_out_ KV_GUARDED_BY(mu_) = false;
  int waiting_readers_ KV_GUARDED_BY(mu_) = 0;
  SteadyTime read_deadline_ KV_GUARDED_BY(mu_) = kNoDeadline;
  SteadyTime write_deadline_ KV_GUARDED_BY(mu_) = kNoDeadline;
  bool watching_ KV_GUARDED_BY(mu_) = false;
  std::function<void()> on_gone_;
  // The coroutine waiting for bytes, and a step waiting for the read in
  // flight to end.
  Done async_waiter_ KV_GUARDED_BY(mu_);
  std::move_only_function<void()> after_fill_;

  sync::Mutex write_mu_ KV_GUARDS_OPERATION("one blocking Write at a time, held across its wait");
  bool write_in_flight_ KV_GUARDED_BY(mu_) = false;
  bool write_timed_out_ KV_GUARDED_BY(mu_) = false;
  errs::Error write_err_ KV_GUARDED_BY(mu_);

  bool handshake_done_ = false;
  bool closing_ = false;
  bool closed_ = false;
};

// A taken-over connection.
class HijackedConn final : public Conn {
 public:
  explicit HijackedConn(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}
  ~HijackedConn() override;
  errs::Result<std::size_t> Read(const ctx::Context& c, std::span<char> buffer) override;
  errs::Result<std::size_t> Write(const ctx::Context& c, std::string_view data) override;
  void Close() override;

 private:
  std::shared_ptr<Stream> stream_;
};

}  // namespace kalvento::httpx::srv
