#pragma once

// Internal to the server's .cc files: TLS driven straight on a connection's
// non-blocking socket. OpenSSL reads and writes the descriptor itself and
// the socket's reactor only reports readiness, so a connection keeps no
// record buffers of its own beyond OpenSSL's (which it gives back while
// idle). All calls and completions run on the connection's I/O thread; a
// completion never runs inside the call that started it. One read and one
// write may be in flight at the same time.

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <functional>
#include <memory>

// OpenSSL's handles, without its headers.
struct ssl_st;
struct ssl_ctx_st;

namespace kalvento::httpx::srv {

class TlsIo : public std::enable_shared_from_this<TlsIo> {
 public:
  using IoDone = std::move_only_function<void(const boost::system::error_code&, std::size_t)>;
  using OpDone = std::move_only_function<void(const boost::system::error_code&)>;

  TlsIo(boost::asio::ip::tcp::socket& socket, ssl_ctx_st* ctx);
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
  // may hold part of them, to go out with that retry).
  bool TryWrite(boost::asio::const_buffer data);
  // Sends close_notify, then reads and discards until the peer's arrives,
  // reading fails or the socket's wait is cancelled.
  void AsyncShutdown(OpDone done);

 private:
  // Runs `step` until it completes, waiting for readiness as OpenSSL asks.
  // `step` returns OpenSSL's result: > 0 done, else look at SSL_get_error.
  void Drive(std::function<int()> step, IoDone done, bool first);
  void Complete(IoDone done, const boost::system::error_code& ec, std::size_t n, bool first);

  boost::asio::ip::tcp::socket& socket_;
  ssl_st* ssl_;
};

}  // namespace kalvento::httpx::srv
