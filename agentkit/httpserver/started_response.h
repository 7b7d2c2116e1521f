#pragma once

// A response-writer wrapper that records whether anything of the answer has
// gone out. Until then a failing handler can still be answered cleanly; after
// that the connection can only be dropped.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::agentkit::httpserver {

// One per request, used only by the request's own task. The handler gets the
// writer of WithCapabilities(), which offers flushing and connection hand-over
// exactly when some writer of the wrapped chain does, so that a handler's
// capability checks see the truth.
class StartedResponse final : public httpx::ResponseWriter, public httpx::Unwrapper {
 public:
  explicit StartedResponse(httpx::ResponseWriter& wrapped);
  ~StartedResponse() override;
  StartedResponse(const StartedResponse&) = delete;
  StartedResponse& operator=(const StartedResponse&) = delete;

  httpx::Header& header() override;
  // 101 and every final status start the answer; other informational codes
  // do not, since a final status can still follow them.
  void WriteHeader(int status) override;
  // Starts the answer, even for zero bytes and even when the write fails.
  errs::Result<std::size_t> Write(std::string_view data) override;
  errs::Result<std::size_t> WriteOwned(std::string data) override;
  errs::Result<std::size_t> WriteShared(std::shared_ptr<const std::string> data) override;
  httpx::ResponseWriter* Unwrap() override { return &wrapped_; }

  // Flushes through the wrapped chain. The answer counts as started unless
  // no writer of the chain can flush.
  errs::Result<void> FlushError();
  // Takes the connection over through the wrapped chain; the answer counts as
  // started only when that succeeds. Not advertised as httpx::Hijacker: the
  // writer of WithCapabilities() offers it when the chain can.
  errs::Result<std::unique_ptr<httpx::Conn>> Hijack();

  // The writer to hand to the next handler: this wrapper itself, or a variant
  // that also implements httpx::Flusher and/or httpx::Hijacker, acting on this
  // wrapper and living as long as it does. Every variant offers Unwrap.
  httpx::ResponseWriter& WithCapabilities();

  bool started() const { return started_; }

 private:
  template <class V>
  httpx::ResponseWriter* BuildVariant();

  // Room for the largest variant, which is built in place: one per request,
  // it is not worth an allocation.
  static constexpr std::size_t kVariantBytes = 8 * sizeof(void*);

  httpx::ResponseWriter& wrapped_;
  bool started_ = false;
  httpx::ResponseWriter* variant_ = nullptr;  // in variant_storage_
  alignas(std::max_align_t) std::byte variant_storage_[kVariantBytes];
};

}  // namespace kalvento::agentkit::httpserver
