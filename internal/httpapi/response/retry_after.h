#pragma once

// Retry-After: how long a client should wait before it tries again.

#include <chrono>
#include <string>
#include <utility>

#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::response {

// Sets Retry-After to d in whole seconds, rounded up and at least 1. Only
// the header: the caller writes status and body.
void RetryAfter(httpx::ResponseWriter& w, std::chrono::nanoseconds d);

// Wraps every response writer of the next handler in a RetryAfterGuard, so
// that no 429 answer leaves without Retry-After.
httpx::Middleware GuardRetryAfter(std::chrono::nanoseconds fallback);

// A writer that adds Retry-After with its fallback to a 429 answer that has
// none; everything else goes to the wrapped writer, whose optional
// capabilities it offers as its own.
class RetryAfterGuard final : public httpx::ResponseWriter {
 public:
  RetryAfterGuard(httpx::ResponseWriter& inner, std::chrono::nanoseconds fallback)
      : inner_(inner), fallback_(fallback) {}

  httpx::Header& header() override { return inner_.header(); }
  void WriteHeader(int status) override;
  errs::Result<std::size_t> Write(std::string_view data) override { return inner_.Write(data); }
  errs::Result<std::size_t> WriteOwned(std::string data) override {
    return inner_.WriteOwned(std::move(data));
  }
  errs::Result<std::size_t> WriteShared(std::shared_ptr<const std::string> data) override {
    return inner_.WriteShared(std::move(data));
  }
  httpx::WriterCapabilities Capabilities() override { return inner_.Capabilities(); }

 private:
  httpx::ResponseWriter& inner_;
  std::chrono::nanoseconds fallback_;
};

}  // namespace kalvento::httpapi::response
