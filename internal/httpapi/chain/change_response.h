#pragma once

// The writer that remembers an answer's status, so that a change can be
// announced after the answer says it was made.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::chain {

// Remembers the first status written (200 for a body without one; 0 while
// nothing was written).
class ChangeResponse final : public httpx::ResponseWriter {
 public:
  explicit ChangeResponse(httpx::ResponseWriter& inner) : inner_(inner) {}
  httpx::Header& header() override { return inner_.header(); }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
    inner_.WriteHeader(status);
  }
  errs::Result<std::size_t> Write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    return inner_.Write(data);
  }
  errs::Result<std::size_t> WriteOwned(std::string data) override {
    if (status_ == 0) status_ = 200;
    return inner_.WriteOwned(std::move(data));
  }
  errs::Result<std::size_t> WriteShared(std::shared_ptr<const std::string> data) override {
    if (status_ == 0) status_ = 200;
    return inner_.WriteShared(std::move(data));
  }
  httpx::WriterCapabilities Capabilities() override { return inner_.Capabilities(); }
  int status() const { return status_; }

 private:
  httpx::ResponseWriter& inner_;
  int status_ = 0;
};

}  // namespace kalvento::httpapi::chain
