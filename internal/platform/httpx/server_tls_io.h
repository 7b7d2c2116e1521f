#pragma once

// Internal to the server's .cc files: TLS driven straight on a connection's
// non-blocking socket. OpenSSL reads and writes the descriptor itself
// through a BIO of ours; while it waits for bytes, the socket's reactor
// receives the first of them into a small buffer that OpenSSL reads next.
// Beyond that a connection keeps no record buffers of its own besides
// OpenSSL's (which most connections give back while idle). All calls and completions run on the
// connection's I/O thread; a completion never runs inside the call that started it. One read and
// one write may be in flight at the same time.

#include <array>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// OpenSSL's handles, without its headers.
struct ssl_st;
struct ssl_ctx_st;

namespace kalvento::httpx::srv {

class TlsIo : public std::enable_shared_from_this<TlsIo> {
 public:
  using IoDone = std::move_only_function<void(const boost::system::error_code&, std::size_t)>;
  using OpDone = std::move_only_function<void(const boost::system::error_code&)>;

  // `buffer_slots` counts the connections that may still keep OpenSSL's
  // record buffers between reads and writes (see record_buffers_kept_).
  TlsIo(boost::asio::ip::tcp::socket& socket, ssl_ctx_st* ctx,
        std::shared_ptr<std::atomic<int>> buffer_slots);
  ~TlsIo();
  TlsIo(const TlsIo&) = delete;
  TlsIo& operator=(const TlsIo&) = delete;

  ssl_st* native_handle() const { return ssl_; }

  void AsyncHandshake(OpDone done);
  // Some bytes (at least one), or an error; the end of the stream is
  // asio::error::eof, an end without close_notify stream_truncated.
  void AsyncReadSome(boost::asio::mutable_buffer out, IoDone done);
  // All of `data`, which must outlive the operation.
  void AsyncWrite(boost::asio::const_buffer data, IoDone done);
  // Writes all of `data` if the socket takes it now. False: nothing is
  // known to be sent, and AsyncWrite of the same bytes must follow (OpenSSL
  // or this connection may hold part of them, to go out with that retry).
  // The records of data that takes more than one (up to kGatherBytes) go
  // out in one send(2): each send costs the loopback or the network card
  // a pass of its own, and the peer a wake-up.
  bool TryWrite(boost::asio::const_buffer data);
  static constexpr std::size_t kGatherBytes = 128 * 1024;
  // Sends close_notify, then reads and discards until the peer's arrives,
  // reading fails or the socket's wait is cancelled.
  void AsyncShutdown(OpDone done);

 private:
  // Runs `step` until it completes, waiting for readiness as OpenSSL asks.
  // `step` returns OpenSSL's result: > 0 done, else look at SSL_get_error.
  // Templates rather than type-erased callables: the step and its
  // continuation travel inside the reactor's handlers, whose memory asio
  // recycles, instead of costing allocations on every read and write.
  template <class StepFn, class Handler>
  void Drive(StepFn step, Handler done, bool first);
  template <class Handler>
  void Complete(Handler done, const boost::system::error_code& ec, std::size_t n, bool first);
  // Waits until the socket has bytes to read (or fails), then runs `next`.
  template <class Next>
  void WaitReadable(Next next);
  // Sends the gathered records still unsent: 0 when all went, EAGAIN when
  // the socket takes no more now, else the errno of the failure.
  int SendGathered();
  // Sends them as the socket takes them, then completes with `total`.
  template <class Handler>
  void FlushGathered(Handler done, std::size_t total, bool first);

  // The BIO's side: recv(2) and send(2) on the socket.
  friend struct SocketBio;

  boost::asio::ip::tcp::socket& socket_;
  ssl_st* ssl_;
  // Bytes the reactor received while waiting, handed to OpenSSL first.
  std::array<char, 2048> raw_;
  std::size_t raw_len_ = 0;
  std::size_t raw_pos_ = 0;
  // The socket's receive queue was emptied: the next read that OpenSSL asks
  // for waits in the reactor instead of a read(2) that would only fail.
  bool drained_ = false;
  // How the reactor's receive failed, for OpenSSL's next read: -1 none,
  // 0 the end of the stream, else an errno.
  int read_failure_ = -1;
  bool receiving_ = false;  // the reactor's receive is in flight
  // Records OpenSSL wrote while a TryWrite gathers them, and how far they
  // are sent. Unsent ones go out before any later record.
  bool gathering_ = false;
  std::string gathered_;
  std::size_t gathered_sent_ = 0;
  // The data of the TryWrite whose records are all gathered but not all
  // sent: its AsyncWrite only sends the rest.
  const void* gathered_for_ = nullptr;
  // Giving OpenSSL's record buffers (about 34 KiB) back after every read
  // and write keeps an idle connection small, but costs two large
  // allocations per request, each of which sweeps the allocator's small
  // free lists. A bounded number of connections (the first to come) keep
  // theirs instead; the others give them back as soon as they are empty.
  std::shared_ptr<std::atomic<int>> buffer_slots_;
  bool record_buffers_kept_ = false;
};

}  // namespace kalvento::httpx::srv
