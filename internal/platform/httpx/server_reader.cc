#include "internal/platform/httpx/server_reader.h"

#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace kalvento::httpx::srv {

namespace http = boost::beast::http;
using boost::beast::error_code;
using BeastView = boost::beast::string_view;

inline const errs::Error kErrUnexpectedEOF = errs::New("unexpected EOF");

// Collects the head and hands body bytes to the buffer of the current
// ReadBody call (a full buffer makes the parser stop and resume later).
class RequestParser final : public http::basic_parser<true> {
 public:
  RequestHead head;
  char* sink = nullptr;
  std::size_t sink_size = 0;
  std::size_t sink_used = 0;
  // The sizes of the chunks begun so far, at most the largest number, and
  // whether one has begun.
  std::uint64_t announced = 0;
  bool chunk_begun = false;
  // The smallest body limit given, over the whole body.
  std::optional<std::uint64_t> limit;

 private:
  static std::string_view View(BeastView v) { return {v.data(), v.size()}; }

  std::size_t Take(BeastView body) {
    const std::size_t n = std::min(body.size(), sink_size - sink_used);
    if (n > 0) std::memcpy(sink + sink_used, body.data(), n);
    sink_used += n;
    return n;
  }

  void on_request_impl(http::verb, BeastView method, BeastView target, int version,
                       error_code&) override {
    head.method = View(method);
    head.target = View(target);
    head.version = version;
  }
  void on_response_impl(int, BeastView, int, error_code&) override {}
  void on_field_impl(http::field name, BeastView name_text, BeastView value, error_code&) override {
    // Fields of a chunked body's trailer are not passed on.
    if (header_done_) return;
    if (name == http::field::host) ++head.host_fields;
    head.header.Add(View(name_text), View(value));
  }
  void on_header_impl(error_code&) override { header_done_ = true; }
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(BeastView body, error_code&) override { return Take(body); }
  void on_chunk_header_impl(std::uint64_t size, BeastView, error_code&) override {
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    announced = size > kMost - announced ? kMost : announced + size;
    chunk_begun = true;
  }
  std::size_t on_chunk_body_impl(std::uint64_t, BeastView body, error_code&) override {
    return Take(body);
  }
  void on_finish_impl(error_code&) override {}

  bool header_done_ = false;
};

namespace {

// Whether the request line ends in a well-formed "HTTP/d.d" (which the
// parser refuses only for its number).
bool HasVersionSyntax(std::string_view buffered) {
  const std::size_t eol = buffered.find('\n');
  std::string_view line = buffered.substr(0, eol);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t sp = line.rfind(' ');
  const std::string_view v = sp == std::string_view::npos ? line : line.substr(sp + 1);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return v.size() == 8 && v.substr(0, 5) == "HTTP/" && digit(v[5]) && v[6] == '.' && digit(v[7]);
}

bool IsOnlyChunked(std::string_view coding) {
  while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) {
    coding.remove_prefix(1);
  }
  while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
    coding.remove_suffix(1);
  constexpr std::string_view kChunked = "chunked";
  return coding.size() == kChunked.size() &&
         std::equal(coding.begin(), coding.end(), kChunked.begin(),
                    [](char a, char b) { return (a | 0x20) == b; });
}

HeadFailure FailureFor(const error_code& ec, std::string_view buffered) {
  if (ec == http::error::header_limit) return {431, ""};
  if (ec == http::error::bad_version) {
    if (HasVersionSyntax(buffered)) return {505, "unsupported protocol version"};
    return {400, "malformed HTTP version"};
  }
  if (ec == http::error::bad_transfer_encoding) return {501, "unsupported transfer encoding"};
  return {400, ""};
}

}  // namespace

namespace {

constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

bool IsTokenChar(char c) { return kTokenChars[static_cast<unsigned char>(c)]; }

// Bytes of a field value that need no judgement: neither a line end nor a
// control byte (HT is allowed).
// Bytes of a request target that need no judgement: neither a blank nor a
// control byte.
constexpr std::array<bool, 256> kTargetRunBytes = [] {
  std::array<bool, 256> t{};
  for (int c = 0x21; c < 0x100; ++c) t[c] = c != 0x7f;
  return t;
}();

constexpr std::array<bool, 256> kValueRunBytes = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x100; ++c) t[c] = c != 0x7f;
  t['\t'] = true;
  return t;
}();

}  // namespace

// Checks the bytes of a head one by one as they arrive, before the parser
// sees them: every line must end in CRLF (a bare LF is read differently by
// different peers), a field line may not start with a blank (obsolete
// folding can hide a field, such as Transfer-Encoding, inside another one),
// the method and field names are tokens and the request line has its three
// parts. Since it looks at each byte once, in order, its judgement does not
// depend on how the bytes were cut into reads; the parser itself sees only
// the complete head.
//
// On the way it notes where the parts of the request line and of each field
// line are, so that a plain head (see BuildPlainHead) needs no second parse.
class HeadScan {
 public:
  // Where a field line's name ends (its colon) and the line ends (its CR).
  struct FieldLine {
    std::size_t begin;
    std::size_t colon;
    std::size_t end;
  };

  // Starts over, keeping the storage of the field positions.
  void Reset() {
    std::vector<FieldLine> fields = std::move(fields_);
    fields.clear();
    *this = HeadScan();
    fields_ = std::move(fields);
  }

  // Checks `bytes` from `checked` on; returns the failure met, if any.
  // `checked` stops at the failing byte, or just past the head.
  std::optional<HeadFailure> Check(std::string_view bytes, std::size_t& checked) {
    for (; checked < bytes.size() && !done_; ++checked) {
      if (prev_ != '\r') SkipRun(bytes, checked);
      if (checked == bytes.size()) break;
      const char c = bytes[checked];
      if (auto bad = Step(c, checked)) return bad;
      prev_ = c;
    }
    return std::nullopt;
  }
  bool done() const { return done_; }

  // Positions in the bytes checked, valid once done().
  std::size_t method_end() const { return method_end_; }
  std::size_t target_end() const { return target_end_; }
  std::size_t request_line_end() const { return request_line_end_; }
  const std::vector<FieldLine>& fields() const { return fields_; }
  // Whether no field value holds a control byte (other than HT).
  bool plain_values() const { return plain_values_; }

 private:
  enum class Part { kMethod, kTarget, kVersion, kName, kValue };

  // Passes the bytes that Step would only count (most of a head: those of
  // field names, values and the target) in one go, stopping at the first one
  // it must judge.
  void SkipRun(std::string_view bytes, std::size_t& at) {
    const std::array<bool, 256>* run = nullptr;
    if (part_ == Part::kValue) {
      run = &kValueRunBytes;
    } else if (part_ == Part::kName) {
      run = &kTokenChars;
    } else if (part_ == Part::kTarget) {
      run = &kTargetRunBytes;
    } else {
      return;
    }
    const std::size_t from = at;
    while (at < bytes.size() && (*run)[static_cast<unsigned char>(bytes[at])]) ++at;
    if (at == from) return;
    line_bytes_ += at - from;
    prev_ = bytes[at - 1];
  }

  std::optional<HeadFailure> Step(char c, std::size_t at) {
    if (c == '\n') {
      if (prev_ != '\r') return HeadFailure{400, "bare LF line ending"};
      if (part_ == Part::kMethod || part_ == Part::kTarget) {
        return HeadFailure{400, "malformed request line"};
      }
      if (part_ == Part::kName && line_bytes_ > 1) {
        return HeadFailure{400, "malformed header field"};
      }
      if (part_ == Part::kName) done_ = true;  // the empty line ending the head
      if (part_ == Part::kVersion) request_line_end_ = at - 1;
      if (part_ == Part::kValue) fields_.push_back({line_begin_, colon_, at - 1});
      part_ = Part::kName;
      line_bytes_ = 0;
      line_begin_ = at + 1;
      return std::nullopt;
    }
    if (prev_ == '\r') return HeadFailure{400, "bare CR in the request head"};
    ++line_bytes_;
    if (c == '\r') return std::nullopt;
    switch (part_) {
      case Part::kMethod:
        if (c == ' ' && line_bytes_ > 1) {
          part_ = Part::kTarget;
          line_bytes_ = 0;
          method_end_ = at;
        } else if (!IsTokenChar(c)) {
          return HeadFailure{400, "malformed request line"};
        }
        break;
      case Part::kTarget:
        if (c == ' ' && line_bytes_ > 1) {
          part_ = Part::kVersion;
          target_end_ = at;
        } else if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
          return HeadFailure{400, "malformed request line"};
        }
        break;
      case Part::kVersion:
        break;
      case Part::kValue:
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
          plain_values_ = false;
        }
        break;
      case Part::kName:
        if (line_bytes_ == 1 && (c == ' ' || c == '\t')) {
          return HeadFailure{400, "obsolete line folding"};
        }
        if (c == ':' && line_bytes_ > 1) {
          part_ = Part::kValue;
          colon_ = at;
        } else if (!IsTokenChar(c)) {
          return HeadFailure{400, "malformed header field"};
        }
        break;
    }
    return std::nullopt;
  }

  char prev_ = 0;
  std::size_t line_bytes_ = 0;
  Part part_ = Part::kMethod;
  bool done_ = false;
  std::size_t line_begin_ = 0;
  std::size_t colon_ = 0;
  std::size_t method_end_ = 0;
  std::size_t target_end_ = 0;
  std::size_t request_line_end_ = 0;
  bool plain_values_ = true;
  std::vector<FieldLine> fields_;
};

namespace {

void ConfigureParser(RequestParser& parser, std::size_t max_header_bytes) {
  // The scan enforces the limit; the parser only ever gets a whole head
  // within it.
  parser.header_limit(static_cast<std::uint32_t>(
      std::min<std::size_t>(max_header_bytes + 1, std::numeric_limits<std::uint32_t>::max())));
  parser.body_limit(boost::none);  // the server applies its own limits while reading
  parser.eager(false);
}

std::unique_ptr<RequestParser> NewParser(std::size_t max_header_bytes) {
  auto parser = std::make_unique<RequestParser>();
  ConfigureParser(*parser, max_header_bytes);
  return parser;
}

std::size_t SkipBlankLines(std::string_view bytes) {
  std::size_t n = 0;
  while (n < bytes.size() && (bytes[n] == '\r' || bytes[n] == '\n')) ++n;
  return n;
}

bool EqualsLower(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(),
                                                   [](char a, char b) { return (a | 0x20) == b; });
}

std::string_view TrimBlanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// The "close" and "keep-alive" options of a Connection value that is a
// plain list of tokens (commas and blanks between them); none otherwise.
struct ConnectionOptions {
  bool close = false;
  bool keep_alive = false;
};
std::optional<ConnectionOptions> PlainConnectionOptions(std::string_view value) {
  ConnectionOptions out;
  bool need_comma = false;
  std::size_t i = 0;
  while (i < value.size()) {
    const char c = value[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == ',') {
      need_comma = false;
      ++i;
    } else if (IsTokenChar(c) && !need_comma) {
      const std::size_t from = i;
      while (i < value.size() && IsTokenChar(value[i])) ++i;
      const std::string_view token = value.substr(from, i - from);
      if (EqualsLower(token, "close")) out.close = true;
      if (EqualsLower(token, "keep-alive")) out.keep_alive = true;
      need_comma = true;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Builds the head of a request without a body straight from the positions
// the scan noted, when it is plain enough that the general parser would
// read it the same: an HTTP/1.0 or 1.1 request line, field values without
// control bytes, no Content-Length or Transfer-Encoding, and Connection
// values that are token lists. Anything else (false) goes to the general
// parser, which then also gives the refusals.
bool BuildPlainHead(std::string_view whole, const HeadScan& scan, RequestHead& head) {
  if (!scan.plain_values()) return false;
  const std::string_view version =
      whole.substr(scan.target_end() + 1, scan.request_line_end() - scan.target_end() - 1);
  int number = 0;
  if (version == "HTTP/1.1") {
    number = 11;
  } else if (version == "HTTP/1.0") {
    number = 10;
  } else {
    return false;
  }
  ConnectionOptions options;
  int host_fields = 0;
  for (const HeadScan::FieldLine& f : scan.fields()) {
    const std::string_view name = whole.substr(f.begin, f.colon - f.begin);
    switch (name.size()) {
      case 4:
        if (EqualsLower(name, "host")) ++host_fields;
        break;
      case 10:
      case 16:
        if (EqualsLower(name, "connection") || EqualsLower(name, "proxy-connection")) {
          const auto o =
              PlainConnectionOptions(TrimBlanks(whole.substr(f.colon + 1, f.end - f.colon - 1)));
          if (!o) return false;
          options.close |= o->close;
          options.keep_alive |= o->keep_alive;
        }
        break;
      case 14:
        if (EqualsLower(name, "content-length")) return false;
        break;
      case 17:
        if (EqualsLower(name, "transfer-encoding")) return false;
        break;
      default:
        break;
    }
  }
  head.method.assign(whole.substr(0, scan.method_end()));
  head.target.assign(
      whole.substr(scan.method_end() + 1, scan.target_end() - scan.method_end() - 1));
  head.version = number;
  head.host_fields = host_fields;
  for (const HeadScan::FieldLine& f : scan.fields()) {
    head.header.Add(whole.substr(f.begin, f.colon - f.begin),
                    TrimBlanks(whole.substr(f.colon + 1, f.end - f.colon - 1)));
  }
  head.keep_alive = number == 11 ? !options.close : options.keep_alive;
  head.chunked = false;
  head.content_length.reset();
  head.has_body = false;
  return true;
}

// One step of head parsing over the unconsumed bytes: the head once it is
// complete, a failure, or none when more bytes are needed. `consumed` grows
// by what the parser took; `checked` counts the bytes from there on that the
// scan has already passed. The parser gets the head only once the scan has
// seen all of it, in one piece, so that the answer is the same however the
// bytes arrived.
std::optional<std::expected<RequestHead, HeadFailure>> StepHead(
    RequestParser& parser, HeadScan& scan, std::string_view bytes, std::size_t& consumed,
    std::size_t& checked, std::size_t max_header_bytes, HeadRoute route, bool& parser_fed,
    bool& plain) {
  std::string_view rest = bytes.substr(consumed);
  if (checked == 0) {
    // Blank lines before a request line are tolerated.
    const std::size_t blank = SkipBlankLines(rest);
    consumed += blank;
    rest.remove_prefix(blank);
  }
  if (rest.empty()) return std::nullopt;
  if (auto bad = scan.Check(rest.substr(0, std::min(rest.size(), max_header_bytes)), checked)) {
    return std::unexpected(*bad);
  }
  if (!scan.done()) {
    if (checked >= max_header_bytes) return std::unexpected(HeadFailure{431, ""});
    return std::nullopt;
  }
  const std::string_view whole = rest.substr(0, checked);
  if (route == HeadRoute::kAny && BuildPlainHead(whole, scan, parser.head)) {
    consumed += whole.size();
    checked = 0;
    plain = true;
    return std::move(parser.head);
  }
  parser_fed = true;
  error_code ec;
  const std::size_t n = parser.put(boost::asio::buffer(whole.data(), whole.size()), ec);
  if (ec) return std::unexpected(FailureFor(ec, whole));
  if (n != whole.size() || !parser.is_header_done()) {
    return std::unexpected(HeadFailure{400, "malformed request head"});
  }
  consumed += n;
  checked = 0;
  // The parser ignores codings it does not know and takes "chunked" only
  // when it comes last; a body framed any other way would end where a peer in
  // front of this server may not see it end, so such requests are refused.
  const std::vector<std::string> codings = parser.head.header.Values("Transfer-Encoding");
  if (!codings.empty() && parser.head.version == 10) {
    return std::unexpected(HeadFailure{400, "transfer coding in an HTTP/1.0 request"});
  }
  if (!codings.empty() && (codings.size() != 1 || !IsOnlyChunked(codings.front()))) {
    return std::unexpected(HeadFailure{501, "unsupported transfer encoding"});
  }
  RequestHead head = std::move(parser.head);
  head.keep_alive = parser.keep_alive();
  head.chunked = parser.chunked();
  if (const auto cl = parser.content_length()) head.content_length = *cl;
  if (head.content_length &&
      *head.content_length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(HeadFailure{400, "bad Content-Length"});
  }
  head.has_body = !parser.is_done();
  return head;
}

}  // namespace

bool ChunkSizePasses(std::string_view bytes, std::uint64_t remaining, bool after_chunk) {
  if (after_chunk) {
    if (!bytes.starts_with("\r\n")) return false;
    bytes.remove_prefix(2);
  }
  std::size_t i = 0;
  while (i < bytes.size() && bytes[i] == '0') ++i;
  std::uint64_t value = 0;
  for (std::size_t digits = 0; i < bytes.size(); ++i, ++digits) {
    const char c = bytes[i];
    const char lower = static_cast<char>(c | 0x20);
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (lower >= 'a' && lower <= 'f') digit = lower - 'a' + 10;
    if (digit < 0) return value > remaining;
    if (digits == 16) return true;  // more than 64 bits, past every limit
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return false;
}

namespace {

// Whether the bytes hold a line feed not preceded by a carriage return.
bool HasBareLF(std::string_view bytes) {
  for (std::size_t i = bytes.find('\n'); i != std::string_view::npos; i = bytes.find('\n', i + 1)) {
    if (i == 0 || bytes[i - 1] != '\r') return true;
  }
  return false;
}

}  // namespace

HeadParse ParseRequestHead(std::string_view bytes, std::size_t max_header_bytes, HeadRoute route) {
  HeadParse out;
  auto parser = NewParser(max_header_bytes);
  HeadScan scan;
  std::size_t checked = 0;
  bool fed = false;
  bool plain = false;
  auto step =
      StepHead(*parser, scan, bytes, out.consumed, checked, max_header_bytes, route, fed, plain);
  if (!step) return out;
  if (!*step) {
    out.outcome = HeadParse::Outcome::kRefused;
    out.failure = step->error();
    return out;
  }
  out.outcome = HeadParse::Outcome::kComplete;
  out.head = std::move(**step);
  return out;
}

RequestReader::RequestReader(ByteSource& source, std::size_t max_header_bytes,
                             std::function<void(std::size_t)> on_large_free)
    : source_(source),
      max_header_bytes_(max_header_bytes),
      on_large_free_(std::move(on_large_free)) {}

RequestReader::~RequestReader() { Clear(); }

// Buffers up to this size are kept for the connection's next request.
constexpr std::size_t kKeptBuffer = 32 * 1024;

void RequestReader::Clear() {
  pos_ = 0;
  if (buf_.capacity() <= kKeptBuffer) {
    buf_.clear();
    return;
  }
  const std::size_t freed = buf_.capacity();
  std::string().swap(buf_);
  if (on_large_free_) on_large_free_(freed);
}

void RequestReader::Consume(std::size_t n) {
  pos_ += n;
  if (pos_ == buf_.size()) {
    Clear();
  } else if (pos_ > 64 * 1024) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
}

errs::Result<void> RequestReader::Fill() {
  constexpr std::size_t kChunk = 16 * 1024;
  const std::size_t old = buf_.size();
  buf_.resize(old + kChunk);
  auto n = source_.Read(std::span<char>(buf_.data() + old, kChunk));
  buf_.resize(old + (n ? *n : 0));
  if (!n) return errs::Fail(n.error());
  return {};
}

void RequestReader::TakeFrom(Stream& stream) {
  if (pos_ > 0 && pos_ == buf_.size()) Clear();
  stream.TakeBuffered(buf_);
}

void RequestReader::BeginHead() {
  // The parser cannot be reset, so a fresh one is made in the storage of
  // the last: a connection allocates it once, not per request.
  if (parser_ && !parser_fed_) {
    // The last head was built without the parser: it is still fresh.
    parser_->head = RequestHead();
  } else if (parser_) {
    RequestParser* storage = parser_.release();
    std::destroy_at(storage);
    try {
      std::construct_at(storage);
    } catch (...) {
      ::operator delete(storage);
      throw;
    }
    parser_.reset(storage);
    ConfigureParser(*parser_, max_header_bytes_);
  } else {
    parser_ = NewParser(max_header_bytes_);
  }
  parser_->head.header = std::move(spare_header_);
  parser_->announced = 0;
  parser_->chunk_begun = false;
  parser_->limit.reset();
  spare_header_ = Header();
  parser_fed_ = false;
  plain_head_ = false;
  if (scan_) {
    scan_->Reset();
  } else {
    scan_ = std::make_unique<HeadScan>();
  }
  checked_ = 0;
}

void RequestReader::Recycle(Header header) {
  header.Clear();
  spare_header_ = std::move(header);
}

std::optional<std::expected<RequestHead, HeadFailure>> RequestReader::ParseHead() {
  std::size_t consumed = 0;
  auto step = StepHead(*parser_, *scan_, std::string_view(buf_).substr(pos_), consumed, checked_,
                       max_header_bytes_, HeadRoute::kAny, parser_fed_, plain_head_);
  Consume(consumed);
  return step;
}

bool RequestReader::body_done() const { return !parser_ || plain_head_ || parser_->is_done(); }

void RequestReader::LimitBody(std::uint64_t limit) {
  if (!parser_ || plain_head_) return;
  RequestParser& p = *parser_;
  if (p.limit && *p.limit <= limit) return;
  p.limit = limit;
  // The parser counts its own limit down by each chunk's size as the chunk
  // begins; a body past the limit already is refused by ReadBody.
  if (p.announced <= limit) p.body_limit(limit - p.announced);
}

errs::Result<std::size_t> RequestReader::ReadBody(std::span<char> out) {
  if (body_done() || out.empty()) return 0;
  if (parser_->limit && parser_->announced > *parser_->limit) {
    return errs::Fail(kErrBodyTooLarge);
  }
  for (;;) {
    if (has_buffered()) {
      parser_->sink = out.data();
      parser_->sink_size = out.size();
      parser_->sink_used = 0;
      error_code ec;
      const std::size_t n =
          parser_->put(boost::asio::buffer(buf_.data() + pos_, buf_.size() - pos_), ec);
      Consume(n);
      const std::size_t got = parser_->sink_used;
      parser_->sink = nullptr;
      if (ec == http::error::body_limit) return errs::Fail(kErrBodyTooLarge);
      // A chunk size past the limit is refused as soon as its digits are
      // complete, whatever follows them and whether or not its line has
      // ended: a size of more digits than 64 bits hold is no malformed line
      // but one past every limit. Only where the parser stopped at a size
      // line: it stalled there or refused it.
      const bool stopped = ec && (ec != http::error::need_more || n == 0);
      if (stopped && parser_->limit && parser_->chunked() &&
          ChunkSizePasses(std::string_view(buf_).substr(pos_), *parser_->limit - parser_->announced,
                          parser_->chunk_begun)) {
        return errs::Fail(kErrBodyTooLarge);
      }
      if (ec && ec != http::error::need_more) {
        return errs::Fail(errs::Errorf("http: malformed request body: %s", ec.message()));
      }
      if (got > 0) return got;
      if (parser_->is_done()) return 0;
      if (!ec && n > 0) continue;
      // A chunk line ending in a bare LF would wait for a CRLF that is not
      // coming.
      if (n == 0 && parser_->chunked() && HasBareLF(std::string_view(buf_).substr(pos_))) {
        return errs::Fail(errs::New("http: malformed request body: bare LF in chunked framing"));
      }
      // A chunk-size line or a trailer that never ends would otherwise be
      // buffered without bound.
      if (n == 0 && buf_.size() - pos_ > max_header_bytes_) {
        return errs::Fail(
            errs::New("http: malformed request body: chunk line or trailer too long"));
      }
    }
    if (auto r = Fill(); !r) {
      if (errs::Is(r.error(), kErrEOF)) return errs::Fail(kErrUnexpectedEOF);
      return errs::Fail(r.error());
    }
  }
}

std::string RequestReader::TakeBuffered() {
  std::string rest = buf_.substr(pos_);
  Clear();
  return rest;
}

}  // namespace kalvento::httpx::srv
