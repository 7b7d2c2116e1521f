#pragma once

// Internal to the server's .cc files: reads request heads and bodies from a
// connection, keeping the bytes that arrived beyond the current request for
// the next one (pipelining).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/header.h"
#include "internal/platform/httpx/server_stream.h"

namespace kalvento::httpx::srv {

class RequestParser;

struct RequestHead {
  std::string method;
  std::string target;
  int version = 11;  // 10 or 11
  Header header;
  // Host fields received (a request has exactly one).
  int host_fields = 0;
  bool keep_alive = true;
  bool chunked = false;
  std::optional<std::uint64_t> content_length;
  bool has_body = false;
};

// Why no request could be read. status 0: the connection ended, timed out
// or was closed; close it without an answer. Otherwise answer with the
// status and close.
struct HeadFailure {
  int status = 0;
  std::string detail;  // appended to the answer's text
};

class RequestReader {
 public:
  RequestReader(Stream& stream, std::size_t max_header_bytes);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Waits until at least one byte of a next request is there.
  errs::Result<void> WaitForData();
  std::expected<RequestHead, HeadFailure> ReadHead();

  // Body bytes of the current request; 0 at its end. Malformed chunked
  // framing and a connection that ends early are errors.
  errs::Result<std::size_t> ReadBody(std::span<char> out);
  bool body_done() const;
  // Bytes received beyond what the parser consumed.
  bool has_buffered() const { return pos_ < buf_.size(); }
  std::string TakeBuffered();

 private:
  errs::Result<void> Fill();
  void Consume(std::size_t n);

  Stream& stream_;
  std::size_t max_header_bytes_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::unique_ptr<RequestParser> parser_;
};

}  // namespace kalvento::httpx::srv
