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

// One per request, used only by the request's own task. It offers flushing
// and connection hand-over exactly when the writer it wraps does, so that a
// handler's capability checks see the truth, and passes every other
// capability of the wrapped writer on.
class StartedResponse final : public httpx::ResponseWriter,
                              public httpx::Flusher,
                              public httpx::Hijacker {
 public:
  explicit StartedResponse(httpx::ResponseWriter& wrapped);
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
  httpx::WriterCapabilities Capabilities() override;

  // Flushes through the wrapped writer. The answer counts as started unless
  // the wrapped writer cannot flush.
  errs::Result<void> FlushError() override;
  // Takes the connection over through the wrapped writer; the answer counts
  // as started only when that succeeds.
  errs::Result<std::unique_ptr<httpx::Conn>> Hijack() override;

  bool started() const { return started_; }

 private:
  httpx::ResponseWriter& wrapped_;
  bool started_ = false;
};

}  // namespace kalvento::agentkit::httpserver
