#pragma once

// Request bodies wrapped for inspection: a size cap, and a small read-ahead
// buffer whose bytes are handed on to whoever reads the body next.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::body {

// Reads at most `limit` bytes of the inner body; a read that would go past
// them fails with httpx::kErrBodyTooLarge (bytes up to the limit are still
// delivered first), and so does every read after that. The inner body,
// wrapped before any of it is read, learns the cap as its limit, so a size
// it is told past the cap fails at once. Closing closes the inner body.
class CappedBody final : public httpx::Body {
 public:
  CappedBody(std::unique_ptr<httpx::Body> inner, std::int64_t limit);
  errs::Result<std::size_t> Read(std::span<char> buffer) override;
  void Close() override;
  void LimitTo(std::int64_t limit) override { inner_->LimitTo(limit); }

 private:
  std::unique_ptr<httpx::Body> inner_;
  std::int64_t remaining_;
  errs::Error error_;
};

// A buffered reader over a body. Peeking fills a 4096-byte buffer; reads
// drain the buffer before they read the inner body again, so nothing peeked
// is lost. Closing closes the inner body.
class BufferedBody final : public httpx::Body {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  explicit BufferedBody(std::unique_ptr<httpx::Body> inner);
  errs::Result<std::size_t> Read(std::span<char> buffer) override;
  void Close() override;
  void LimitTo(std::int64_t limit) override { inner_->LimitTo(limit); }

  // Skips space, tab, line feed and carriage return and returns the next
  // byte without consuming it; nothing when the body ends first. A failed
  // read is returned here and once more to the next Read.
  errs::Result<std::optional<char>> PeekNonBlank();

 private:
  std::unique_ptr<httpx::Body> inner_;
  std::array<char, kBufferSize> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  errs::Error pending_;
};

}  // namespace kalvento::httpapi::body
