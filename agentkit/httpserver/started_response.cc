/*
 * Forwards each call to the wrapped writer and keeps one flag, started_, which goes from false to
 * true and is never reset; the recovery reads it after a handler has failed.
 */
#include "agentkit/httpserver/started_response.h"

#include <memory>
#include <utility>

namespace kalvento::agentkit::httpserver {

StartedResponse::StartedResponse(httpx::ResponseWriter& wrapped) : wrapped_(wrapped) {}

httpx::Header& StartedResponse::header() { return wrapped_.header(); }

void StartedResponse::WriteHeader(int status) {
  // Set before forwarding, so the flag holds even if the wrapped call throws. For example, 103
  // leaves it false and 200 sets it.
  if (status == 101 || status >= 200) started_ = true;
  wrapped_.WriteHeader(status);
}

errs::Result<std::size_t> StartedResponse::Write(std::string_view data) {
  started_ = true;
  return wrapped_.Write(data);
}

errs::Result<std::size_t> StartedResponse::WriteOwned(std::string data) {
  started_ = true;
  return wrapped_.WriteOwned(std::move(data));
}

errs::Result<std::size_t> StartedResponse::WriteShared(std::shared_ptr<const std::string> data) {
  started_ = true;
  return wrapped_.WriteShared(std::move(data));
}

httpx::WriterCapabilities StartedResponse::Capabilities() {
  httpx::WriterCapabilities caps = wrapped_.Capabilities();
  // Points at this wrapper, so that a flush or hijack made through the capabilities also updates
  // the flag.
  if (caps.flusher != nullptr) caps.flusher = this;
  if (caps.hijacker != nullptr) caps.hijacker = this;
  return caps;
}

errs::Result<void> StartedResponse::FlushError() {
  errs::Result<void> result = httpx::Flush(wrapped_);
  // A flush that failed for another reason may already have sent something.
  if (result || !errs::Is(result.error(), httpx::kErrNotSupported)) started_ = true;
  return result;
}

errs::Result<std::unique_ptr<httpx::Conn>> StartedResponse::Hijack() {
  auto result = httpx::Hijack(wrapped_);
  if (result) started_ = true;
  return result;
}

}  // namespace kalvento::agentkit::httpserver
