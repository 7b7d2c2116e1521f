#include "internal/platform/httpx/server_tls_io.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cerrno>
#include <utility>

namespace kalvento::httpx::srv {

namespace asio = boost::asio;
using boost::system::error_code;

TlsIo::TlsIo(asio::ip::tcp::socket& socket, SSL_CTX* ctx) : socket_(socket), ssl_(::SSL_new(ctx)) {
  error_code ignored;
  socket_.non_blocking(true, ignored);
  ::SSL_set_fd(ssl_, static_cast<int>(socket_.native_handle()));
  // A record is taken in one read(2) rather than its header and its body in
  // two. Every read starts with SSL_read, so bytes OpenSSL holds ahead are
  // handed out before the socket is waited on.
  ::SSL_set_read_ahead(ssl_, 1);
  ::SSL_set_accept_state(ssl_);
}

TlsIo::~TlsIo() { ::SSL_free(ssl_); }

void TlsIo::Complete(IoDone done, const error_code& ec, std::size_t n, bool first) {
  if (!first) {
    done(ec, n);
    return;
  }
  asio::post(socket_.get_executor(),
             [self = shared_from_this(), done = std::move(done), ec, n]() mutable { done(ec, n); });
}

void TlsIo::Drive(std::function<int()> step, IoDone done, bool first) {
  ::ERR_clear_error();
  errno = 0;
  const int r = step();
  if (r > 0) {
    Complete(std::move(done), error_code(), static_cast<std::size_t>(r), first);
    return;
  }
  const int err = ::SSL_get_error(ssl_, r);
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
    const auto wait =
        err == SSL_ERROR_WANT_READ ? asio::socket_base::wait_read : asio::socket_base::wait_write;
    socket_.async_wait(wait, [self = shared_from_this(), step = std::move(step),
                              done = std::move(done)](const error_code& ec) mutable {
      if (ec) {
        done(ec, 0);
        return;
      }
      self->Drive(std::move(step), std::move(done), false);
    });
    return;
  }
  error_code ec;
  if (err == SSL_ERROR_ZERO_RETURN) {
    ec = asio::error::eof;
  } else if (err == SSL_ERROR_SYSCALL && errno != 0) {
    ec = error_code(errno, boost::system::system_category());
  } else if (err == SSL_ERROR_SYSCALL ||
             (err == SSL_ERROR_SSL &&
              ERR_GET_REASON(::ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
    ec = asio::ssl::error::stream_truncated;
  } else {
    const unsigned long code = ::ERR_peek_last_error();
    ec = error_code(code != 0 ? static_cast<int>(code) : err, asio::error::get_ssl_category());
  }
  ::ERR_clear_error();
  Complete(std::move(done), ec, 0, first);
}

void TlsIo::AsyncHandshake(OpDone done) {
  Drive([this] { return ::SSL_do_handshake(ssl_); },
        [done = std::move(done)](const error_code& ec, std::size_t) mutable { done(ec); }, true);
}

void TlsIo::AsyncReadSome(asio::mutable_buffer out, IoDone done) {
  Drive(
      [this, out] {
        std::size_t n = 0;
        return ::SSL_read_ex(ssl_, out.data(), out.size(), &n) == 1 ? static_cast<int>(n) : 0;
      },
      std::move(done), true);
}

void TlsIo::AsyncWrite(asio::const_buffer data, IoDone done) {
  const std::size_t total = data.size();
  Drive(
      [this, data] {
        std::size_t n = 0;
        return ::SSL_write_ex(ssl_, data.data(), data.size(), &n) == 1 ? 1 : 0;
      },
      [total, done = std::move(done)](const error_code& ec, std::size_t) mutable {
        done(ec, ec ? 0 : total);
      },
      true);
}

bool TlsIo::TryWrite(asio::const_buffer data) {
  ::ERR_clear_error();
  std::size_t n = 0;
  const bool sent = ::SSL_write_ex(ssl_, data.data(), data.size(), &n) == 1;
  // A failure shows again, with its cause, in the AsyncWrite that follows.
  ::ERR_clear_error();
  return sent;
}

void TlsIo::AsyncShutdown(OpDone done) {
  // The first step sends close_notify (1: the peer's was already there);
  // then reading runs until the peer's close_notify ends the stream.
  auto sent = std::make_shared<bool>(false);
  Drive(
      [this, sent] {
        if (!*sent) {
          const int r = ::SSL_shutdown(ssl_);
          if (r == 1) return 1;
          if (r < 0) return r;
          *sent = true;
        }
        char scratch[4096];
        std::size_t n = 0;
        // Data still coming is discarded; the loop ends in an error (the
        // end of the stream included) or a wait.
        while (::SSL_read_ex(ssl_, scratch, sizeof scratch, &n) == 1) {
        }
        return 0;
      },
      [done = std::move(done)](const error_code& ec, std::size_t) mutable {
        done(ec == asio::error::eof ? error_code() : ec);
      },
      true);
}

}  // namespace kalvento::httpx::srv
