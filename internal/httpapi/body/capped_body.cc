/*
 * Wraps a request body in two layers, so that a size cap holds while the first bytes can be
 * examined ahead of the real reader. CappedBody counts down an allowance and turns an overrun into
 * a lasting error. BufferedBody fills its buffer only while peeking and hands those bytes on
 * before it reads the inner body again.
 */
#include "internal/httpapi/body/capped_body.h"

#include <algorithm>
#include <cstring>

namespace kalvento::httpapi::body {

CappedBody::CappedBody(std::unique_ptr<httpx::Body> inner, std::int64_t limit)
    : inner_(std::move(inner)), remaining_(std::max<std::int64_t>(limit, 0)) {
  if (inner_) inner_->LimitTo(remaining_);
}

errs::Result<std::size_t> CappedBody::Read(std::span<char> buffer) {
  if (error_) return errs::Fail(error_);
  if (buffer.empty()) return 0;
  // One byte beyond the remaining allowance tells a body that ends exactly at
  // the limit from one that goes past it.
  const auto allowance = static_cast<std::uint64_t>(remaining_);
  // With 10 bytes left, a 4096-byte buffer is cut to 11. The empty check above keeps size() - 1
  // from wrapping around.
  if (buffer.size() - 1 > allowance) buffer = buffer.first(allowance + 1);
  errs::Result<std::size_t> n = inner_->Read(buffer);
  if (!n) {
    error_ = n.error();
    return n;
  }
  if (*n <= allowance) {
    remaining_ -= static_cast<std::int64_t>(*n);
    return n;
  }
  const std::size_t delivered = static_cast<std::size_t>(allowance);
  remaining_ = 0;
  error_ = httpx::kErrBodyTooLarge;
  // A count of 0 stands for the end of the body, so with nothing left to deliver the error has to
  // go out now.
  if (delivered == 0) return errs::Fail(error_);
  return delivered;
}

void CappedBody::Close() { inner_->Close(); }

BufferedBody::BufferedBody(std::unique_ptr<httpx::Body> inner) : inner_(std::move(inner)) {}

errs::Result<std::size_t> BufferedBody::Read(std::span<char> buffer) {
  if (buffer.empty()) return 0;
  if (begin_ < end_) {
    const std::size_t n = std::min(buffer.size(), end_ - begin_);
    std::memcpy(buffer.data(), buffer_.data() + begin_, n);
    begin_ += n;
    return n;
  }
  if (pending_) {
    errs::Error err = std::move(pending_);
    pending_ = errs::Error();
    return errs::Fail(err);
  }
  return inner_->Read(buffer);
}

void BufferedBody::Close() { inner_->Close(); }

errs::Result<std::optional<char>> BufferedBody::PeekNonBlank() {
  for (;;) {
    while (begin_ < end_) {
      const char c = buffer_[begin_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
      ++begin_;
    }
    // Emptied before the read, so that after a failure the next Read finds no stale bytes and
    // reports pending_.
    begin_ = end_ = 0;
    errs::Result<std::size_t> n = inner_->Read(buffer_);
    if (!n) {
      pending_ = n.error();
      return errs::Fail(n.error());
    }
    if (*n == 0) return std::optional<char>();
    end_ = *n;
  }
}

}  // namespace kalvento::httpapi::body
