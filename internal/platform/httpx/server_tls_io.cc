#include "internal/platform/httpx/server_tls_io.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kalvento::httpx::srv {

namespace asio = boost::asio;
using boost::system::error_code;

// OpenSSL's records go through this BIO straight to the socket. Unlike
// OpenSSL's own socket BIO it remembers when a read emptied the receive
// queue, so that the read after it waits for readiness at once (a read
// that could only fail with EAGAIN costs a system call per request), and it
// never raises SIGPIPE.
struct SocketBio {
  static BIO_METHOD* Method() {
    static BIO_METHOD* const method = [] {
      BIO_METHOD* m =
          ::BIO_meth_new(::BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kalvento socket");
      ::BIO_meth_set_read_ex(m, &Read);
      ::BIO_meth_set_write_ex(m, &Write);
      ::BIO_meth_set_ctrl(m, &Ctrl);
      ::BIO_meth_set_create(m, [](BIO* b) {
        ::BIO_set_init(b, 1);
        return 1;
      });
      return m;
    }();
    return method;
  }

  static int Read(BIO* b, char* out, std::size_t len, std::size_t* got) {
    auto* io = static_cast<TlsIo*>(::BIO_get_data(b));
    ::BIO_clear_retry_flags(b);
    *got = 0;
    if (len == 0) return 0;
    if (io->raw_pos_ < io->raw_len_) {
      const std::size_t n = std::min(len, io->raw_len_ - io->raw_pos_);
      std::memcpy(out, io->raw_.data() + io->raw_pos_, n);
      io->raw_pos_ += n;
      *got = n;
      return 1;
    }
    if (io->read_failure_ >= 0) {
      errno = std::exchange(io->read_failure_, -1);
      return 0;
    }
    if (io->drained_) {
      ::BIO_set_retry_read(b);
      return 0;
    }
    ssize_t n = 0;
    do {
      n = ::recv(io->socket_.native_handle(), out, len, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      // A short read took everything the socket held.
      if (static_cast<std::size_t>(n) < len) io->drained_ = true;
      *got = static_cast<std::size_t>(n);
      return 1;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      io->drained_ = true;
      ::BIO_set_retry_read(b);
    }
    // The end of the stream (errno 0) or a failure (errno says which).
    return 0;
  }

  static int Write(BIO* b, const char* data, std::size_t len, std::size_t* put) {
    auto* io = static_cast<TlsIo*>(::BIO_get_data(b));
    ::BIO_clear_retry_flags(b);
    *put = 0;
    if (io->gathering_) {
      io->gathered_.append(data, len);
      *put = len;
      return 1;
    }
    if (io->gathered_sent_ < io->gathered_.size()) {
      if (const int failure = io->SendGathered(); failure == EAGAIN) {
        ::BIO_set_retry_write(b);
        return 0;
      } else if (failure != 0) {
        errno = failure;
        return 0;
      }
    }
    ssize_t n = 0;
    do {
      n = ::send(io->socket_.native_handle(), data, len, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) {
      *put = static_cast<std::size_t>(n);
      return 1;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) ::BIO_set_retry_write(b);
    return 0;
  }

  static long Ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }
};

TlsIo::TlsIo(asio::ip::tcp::socket& socket, SSL_CTX* ctx,
             std::shared_ptr<std::atomic<int>> buffer_slots)
    : socket_(socket), ssl_(::SSL_new(ctx)), buffer_slots_(std::move(buffer_slots)) {
  error_code ignored;
  socket_.non_blocking(true, ignored);
  BIO* bio = ::BIO_new(SocketBio::Method());
  ::BIO_set_data(bio, this);
  ::SSL_set_bio(ssl_, bio, bio);  // one reference, now the connection's
  if (buffer_slots_ && buffer_slots_->fetch_sub(1, std::memory_order_relaxed) > 0) {
    record_buffers_kept_ = true;
    ::SSL_clear_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
  } else if (buffer_slots_) {
    buffer_slots_->fetch_add(1, std::memory_order_relaxed);
  }
  // A record is taken in one read(2) rather than its header and its body in
  // two. Every read starts with SSL_read, so bytes OpenSSL holds ahead are
  // handed out before the socket is waited on.
  ::SSL_set_read_ahead(ssl_, 1);
  ::SSL_set_accept_state(ssl_);
}

TlsIo::~TlsIo() {
  ::SSL_free(ssl_);
  if (record_buffers_kept_) buffer_slots_->fetch_add(1, std::memory_order_relaxed);
}

namespace {

// OpenSSL's calls need an empty error queue to report their own failure;
// it is nearly always empty already, and looking is cheaper than clearing.
void ClearErrors() {
  if (::ERR_peek_error() != 0) ::ERR_clear_error();
}

}  // namespace

template <class Handler>
void TlsIo::Complete(Handler done, const error_code& ec, std::size_t n, bool first) {
  if (!first) {
    done(ec, n);
    return;
  }
  asio::post(socket_.get_executor(),
             [self = shared_from_this(), done = std::move(done), ec, n]() mutable { done(ec, n); });
}

template <class StepFn, class Handler>
void TlsIo::Drive(StepFn step, Handler done, bool first) {
  ClearErrors();
  errno = 0;
  const int r = step();
  if (r > 0) {
    Complete(std::move(done), error_code(), static_cast<std::size_t>(r), first);
    return;
  }
  const int err = ::SSL_get_error(ssl_, r);
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
    auto next = [self = shared_from_this(), step = std::move(step),
                 done = std::move(done)](const error_code& ec) mutable {
      if (ec) {
        done(ec, 0);
        return;
      }
      self->Drive(std::move(step), std::move(done), false);
    };
    if (err == SSL_ERROR_WANT_READ) {
      WaitReadable(std::move(next));
    } else {
      socket_.async_wait(asio::socket_base::wait_write, std::move(next));
    }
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

template <class Next>
void TlsIo::WaitReadable(Next next) {
  // The reactor's own receive rather than a readiness wait: it arms a
  // readiness wait with a system call each time, while a receive waits
  // without one, and the bytes it takes are OpenSSL's next input.
  if (receiving_) {
    // A write that needs to read while a read waits (a handshake message
    // from the peer): it only waits for readiness, the bytes are the read's.
    socket_.async_wait(asio::socket_base::wait_read, std::move(next));
    return;
  }
  raw_len_ = raw_pos_ = 0;
  receiving_ = true;
  socket_.async_receive(asio::buffer(raw_), [self = shared_from_this(), next = std::move(next)](
                                                const error_code& ec, std::size_t n) mutable {
    self->receiving_ = false;
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
      next(ec);
      return;
    }
    self->drained_ = false;
    if (!ec) {
      self->raw_len_ = n;
      // A short receive took everything the socket held.
      self->drained_ = n < self->raw_.size();
    } else {
      // OpenSSL reads the end of the stream or the failure in the step
      // that follows.
      self->read_failure_ =
          ec == asio::error::eof || ec.category() != boost::system::system_category() ? 0
                                                                                      : ec.value();
    }
    next(error_code());
  });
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
  if (std::exchange(gathered_for_, nullptr) == data.data() && data.data() != nullptr) {
    // OpenSSL took these bytes already; what is left of their records goes.
    FlushGathered(std::move(done), total, true);
    return;
  }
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
  ClearErrors();
  std::size_t n = 0;
  gathered_for_ = nullptr;
  gathering_ = data.size() > SSL3_RT_MAX_PLAIN_LENGTH && data.size() <= kGatherBytes &&
               gathered_sent_ == gathered_.size();
  const bool written = ::SSL_write_ex(ssl_, data.data(), data.size(), &n) == 1;
  const bool gathered = std::exchange(gathering_, false);
  // A failure shows again, with its cause, in the AsyncWrite that follows
  // (which sends first whatever records were gathered).
  ClearErrors();
  if (!gathered || !written) return written;
  if (SendGathered() == 0) return true;
  gathered_for_ = data.data();
  return false;
}

int TlsIo::SendGathered() {
  while (gathered_sent_ < gathered_.size()) {
    const ssize_t n = ::send(socket_.native_handle(), gathered_.data() + gathered_sent_,
                             gathered_.size() - gathered_sent_, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EWOULDBLOCK ? EAGAIN : errno;
    }
    gathered_sent_ += static_cast<std::size_t>(n);
  }
  gathered_sent_ = 0;
  // Kept for the next answer only where the record buffers are kept too.
  if (record_buffers_kept_) {
    gathered_.clear();
  } else {
    std::string().swap(gathered_);
  }
  return 0;
}

template <class Handler>
void TlsIo::FlushGathered(Handler done, std::size_t total, bool first) {
  const int failure = SendGathered();
  if (failure == EAGAIN) {
    socket_.async_wait(
        asio::socket_base::wait_write,
        [self = shared_from_this(), done = std::move(done), total](const error_code& ec) mutable {
          if (ec) {
            done(ec, 0);
            return;
          }
          self->FlushGathered(std::move(done), total, false);
        });
    return;
  }
  const error_code ec =
      failure == 0 ? error_code() : error_code(failure, boost::system::system_category());
  Complete(std::move(done), ec, failure == 0 ? total : 0, first);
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
