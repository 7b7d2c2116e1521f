#pragma once

// An in-memory ResponseWriter: records what a handler answers, for tests and
// for in-process calls that need the answer as a value.

#include <string>
#include <string_view>

#include "internal/platform/httpx/handler.h"

namespace kalvento::httpx {

class ResponseRecorder : public ResponseWriter, public Flusher {
 public:
  Header& header() override { return header_; }
  // The first final status wins; informational codes other than 101 are not
  // recorded. Throws errs::Panic for a code outside 100..999.
  void WriteHeader(int status) override;
  // Appends to the body, recording status 200 first when none was written.
  errs::Result<std::size_t> Write(std::string_view data) override;
  // Records status 200 when none was written and marks the answer flushed.
  errs::Result<void> FlushError() override;
  WriterCapabilities Capabilities() override { return {.flusher = this}; }

  // The recorded status; 200 while none was written.
  int code() const { return code_; }
  bool wrote_header() const { return wrote_header_; }
  // The headers as they were when the status was written (what a client
  // would see); the live header() while no status was written.
  const Header& result_header() const { return wrote_header_ ? snapshot_ : header_; }
  const std::string& body() const { return body_; }
  bool flushed() const { return flushed_; }

 private:
  Header header_;
  Header snapshot_;
  int code_ = 200;
  bool wrote_header_ = false;
  std::string body_;
  bool flushed_ = false;
};

}  // namespace kalvento::httpx
