#pragma once

// Internal to the server's .cc files: reads request heads and bodies from a
// connection, keeping the bytes that arrived beyond the current request for
// the next one (pipelining).

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

// One request head parsed from bytes alone, as the server parses what it
// received: complete (with the bytes it took), refused (with the answer's
// status) or still incomplete.
struct HeadParse {
  enum class Outcome { kComplete, kIncomplete, kRefused };
  Outcome outcome = Outcome::kIncomplete;
  RequestHead head;
  HeadFailure failure;
  std::size_t consumed = 0;
};
// kGeneral sends every head through the general parser, which a plain head
// without a body otherwise skips (so tests can compare the two).
enum class HeadRoute { kAny, kGeneral };
HeadParse ParseRequestHead(std::string_view bytes, std::size_t max_header_bytes,
                           HeadRoute route = HeadRoute::kAny);

class HeadScan;

// Whether the chunk-size line at the start of bytes announces more than
// remaining bytes: its hexadecimal digits are complete (a byte that is no
// digit follows them) and their value passes remaining, or there are more
// significant digits than 64 bits hold. Digits that may still go on decide
// nothing. After a chunk the line end that closes it must come first; bytes
// without it are broken framing, not a size.
bool ChunkSizePasses(std::string_view bytes, std::uint64_t remaining, bool after_chunk);

class RequestReader {
 public:
  // `on_large_free` learns of the bytes of a large buffer given back.
  RequestReader(ByteSource& source, std::size_t max_header_bytes,
                std::function<void(std::size_t)> on_large_free = nullptr);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Starts reading a new request head.
  void BeginHead();
  // Takes back the header of a request that was served, so that the next
  // head is read into its storage.
  void Recycle(Header header);
  // Parses the head from the bytes buffered so far; none while it is
  // incomplete (then TakeFrom the stream once it has more).
  std::optional<std::expected<RequestHead, HeadFailure>> ParseHead();
  // Appends the bytes the stream has buffered.
  void TakeFrom(Stream& stream);
  // Appends bytes received otherwise.
  void Append(std::string_view bytes) { buf_.append(bytes); }

  // Body bytes of the current request; 0 at its end. Malformed chunked
  // framing and a connection that ends early are errors.
  errs::Result<std::size_t> ReadBody(std::span<char> out);
  // Refuses, as kErrBodyTooLarge at the next ReadBody, a chunked body of the
  // current request whose chunk sizes announce more than limit bytes in
  // all, as soon as the size line that passes it arrives: its bytes are
  // not waited for. The smallest limit given holds.
  void LimitBody(std::uint64_t limit);
  bool body_done() const;
  // Bytes received beyond what the parser consumed.
  bool has_buffered() const { return pos_ < buf_.size(); }
  std::size_t buffered_bytes() const { return buf_.size() - pos_; }
  std::string TakeBuffered();

 private:
  errs::Result<void> Fill();
  void Consume(std::size_t n);
  // Empties the buffer, giving a large one back.
  void Clear();

  ByteSource& source_;
  std::size_t max_header_bytes_;
  std::function<void(std::size_t)> on_large_free_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::unique_ptr<RequestParser> parser_;
  std::unique_ptr<HeadScan> scan_;
  Header spare_header_;
  std::size_t checked_ = 0;
  // Whether the parser was given bytes since it was made.
  bool parser_fed_ = false;
  // Whether the current head was built without the parser (a plain head
  // without a body): then there is no body to read.
  bool plain_head_ = false;
};

}  // namespace kalvento::httpx::srv
