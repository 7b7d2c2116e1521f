#include "internal/platform/httpx/server_response.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <ctime>
#include <utility>
#include <vector>

#include "internal/platform/format/format.h"
#include "internal/platform/httpx/server.h"
#include "internal/platform/httpx/token.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::httpx::srv {
namespace {

// Answers up to this size that the handler finishes without flushing get a
// Content-Length and go out whole with the connection's last write, so that
// a worker's answer costs no write of its own (a hand-off to the I/O thread
// and back); longer ones start chunked, unless they were handed over whole
// (WriteOwned), which keeps them framed by their length.
constexpr std::size_t kBufferBeforeChunking = 64 * 1024;
// Body left unread by a handler that the server reads away to keep the
// connection; more than that and the connection is closed instead.
constexpr std::int64_t kMaxPostHandlerRead = 256 * 1024;

bool BodyAllowed(int status) {
  if (status >= 100 && status <= 199) return false;
  return status != 204 && status != 304;
}

bool HasToken(std::string_view list, std::string_view token) {
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = list.substr(start, end - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.size() == token.size() &&
        std::equal(item.begin(), item.end(), token.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

void AppendStatusLine(std::string& out, bool http11, int status) {
  std::array<char, 16> digits{};
  const auto r = std::to_chars(digits.data(), digits.data() + digits.size(), status);
  const std::string_view number(digits.data(), static_cast<std::size_t>(r.ptr - digits.data()));
  out += http11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  out += number;
  out += ' ';
  if (const std::string_view text = StatusText(status); !text.empty()) {
    out += text;
  } else {
    out += "status code ";
    out += number;
  }
  out += "\r\n";
}

std::string StatusLine(bool http11, int status) {
  std::string out;
  AppendStatusLine(out, http11, status);
  return out;
}

bool IsSentName(std::string_view name, bool with_framing) {
  if (name.empty() ||
      !std::all_of(name.begin(), name.end(), [](char c) { return IsTokenByte(c); })) {
    return false;
  }
  return with_framing || (name != "Content-Length" && name != "Transfer-Encoding");
}

// An upper bound of what a head with these fields takes, so that it is
// built in one allocation.
std::size_t HeadSize(const Header& h) {
  // "HTTP/1.1 999 " and the longest status text or "status code 999".
  std::size_t n = 64;
  for (const auto& [name, value] : h.fields()) n += name.size() + value.size() + 4;
  return n + 2;
}

// One field as sent: a line break inside the value would end the field, so
// it goes as a blank.
void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  // Two scans of the value for one byte each: find_first_of looks the set
  // up once for every byte of the value, a measurable share of an answer
  // with long fields (the content security policy).
  if (value.find('\r') == std::string_view::npos && value.find('\n') == std::string_view::npos) {
    out += value;
  } else {
    const std::size_t from = out.size();
    out += value;
    std::replace_if(
        out.begin() + static_cast<std::ptrdiff_t>(from), out.end(),
        [](char c) { return c == '\r' || c == '\n'; }, ' ');
  }
  out += "\r\n";
}

// Header fields as sent: fields whose names are not tokens are left out and
// line breaks inside values become blanks, so a handler cannot split the
// answer.
void AppendFields(std::string& out, const Header& h, bool with_framing) {
  for (const auto& [name, value] : h.fields()) {
    if (IsSentName(name, with_framing)) AppendField(out, name, value);
  }
}

// Appends the status line, the fields and the blank line to `out`, leaving
// room for `then` more bytes (the body that follows).
void AppendHead(std::string& out, bool http11, int status, const Header& h, bool with_framing,
                std::size_t then) {
  out.reserve(out.size() + HeadSize(h) + then);
  AppendStatusLine(out, http11, status);
  AppendFields(out, h, with_framing);
  out += "\r\n";
}

}  // namespace

AnswerFields FindAnswerFields(const Header& h) {
  // Names are held canonically, so spelling them so finds them.
  AnswerFields found;
  bool connection = false;
  for (const auto& [name, value] : h.fields()) {
    if (name == "Content-Length") {
      found.content_length = true;
    } else if (name == "Date") {
      found.date = true;
    } else if (name == "Connection" && !connection) {
      found.connection = value;
      connection = true;
    }
  }
  return found;
}

void AppendEditedHead(std::string& out, bool http11, int status, const Header& h,
                      const HeadEdits& edits, std::size_t then) {
  using Connection = HeadEdits::Connection;
  // Room for the fields the server adds, too.
  out.reserve(out.size() + HeadSize(h) + 128 + then);
  AppendStatusLine(out, http11, status);
  char number[24];
  std::string_view length;
  if (edits.content_length) {
    const auto r = std::to_chars(number, number + sizeof number, *edits.content_length);
    length = std::string_view(number, static_cast<std::size_t>(r.ptr - number));
  }
  bool length_sent = false;
  bool connection_sent = false;
  for (const auto& [name, value] : h.fields()) {
    if (!IsSentName(name, true) || name == "Transfer-Encoding") continue;
    if (name == "Content-Length" && edits.content_length) {
      if (!length_sent) AppendField(out, name, length);
      length_sent = true;
    } else if (name == "Connection" && edits.connection != Connection::kAsIs) {
      if (edits.connection == Connection::kKeepAlive && !connection_sent) {
        AppendField(out, name, "keep-alive");
      }
      connection_sent = true;
    } else {
      AppendField(out, name, value);
    }
  }
  if (edits.content_length && !length_sent) AppendField(out, "Content-Length", length);
  if (edits.chunked) AppendField(out, "Transfer-Encoding", "chunked");
  if (edits.connection == Connection::kClose && http11) AppendField(out, "Connection", "close");
  if (edits.connection == Connection::kKeepAlive && !connection_sent) {
    AppendField(out, "Connection", "keep-alive");
  }
  if (edits.date) AppendField(out, "Date", CurrentHTTPDate());
  out += "\r\n";
}

namespace {

std::string Head(bool http11, int status, const Header& h, bool with_framing, std::size_t then) {
  std::string out;
  AppendHead(out, http11, status, h, with_framing, then);
  return out;
}

// Answer storage handed from one exchange to the next on the same thread,
// so that a request's answer fields and body reuse the storage of an
// earlier one instead of allocating it again. Bounded in number, and what
// grew large is given back.
class KeptStorage {
 public:
  Header TakeHeader() { return Take(headers_); }
  std::string TakeText() { return Take(texts_); }
  void Give(Header& h) {
    h.Clear();
    if (headers_.size() < kKept) headers_.push_back(std::move(h));
  }
  void Give(std::string& text) {
    text.clear();
    if (texts_.size() < kKept && text.capacity() <= kKeptTextBytes) {
      texts_.push_back(std::move(text));
    }
  }

 private:
  static constexpr std::size_t kKept = 8;
  static constexpr std::size_t kKeptTextBytes = 16 * 1024;

  template <class T>
  static T Take(std::vector<T>& from) {
    if (from.empty()) return T();
    T kept = std::move(from.back());
    from.pop_back();
    return kept;
  }

  std::vector<Header> headers_;
  std::vector<std::string> texts_;
};

KeptStorage& ThreadsKeptStorage() {
  thread_local KeptStorage kept;
  return kept;
}

std::string Hex(std::size_t n) {
  std::array<char, 32> buf{};
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), n, 16);
  return std::string(buf.data(), r.ptr);
}

}  // namespace

std::string HTTPDate(std::chrono::system_clock::time_point t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  return format::Sprintf("%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                         kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

const std::string& CurrentHTTPDate() {
  thread_local std::time_t cached_second = -1;
  thread_local std::string cached;
  const auto now = std::chrono::system_clock::now();
  const std::time_t second = std::chrono::system_clock::to_time_t(now);
  if (second != cached_second) {
    cached = HTTPDate(now);
    cached_second = second;
  }
  return cached;
}

std::string FailureAnswer(int status, std::string_view detail) {
  std::string text = std::to_string(status) + " " + std::string(StatusText(status));
  if (!detail.empty()) text += ": " + std::string(detail);
  return StatusLine(true, status) +
         "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + text;
}

Exchange::Exchange(std::shared_ptr<Stream> stream, RequestReader& reader, ExchangeFacts facts,
                   ExchangeHooks hooks, const logx::Logger& log)
    : stream_(std::move(stream)),
      reader_(reader),
      facts_(facts),
      hooks_(std::move(hooks)),
      log_(log),
      header_(ThreadsKeptStorage().TakeHeader()),
      sent_header_(ThreadsKeptStorage().TakeHeader()),
      pending_(ThreadsKeptStorage().TakeText()) {
  if (facts_.wants_close) close_after_ = true;
}

Exchange::~Exchange() {
  KeptStorage& kept = ThreadsKeptStorage();
  sync::MutexLock lock(mu_);
  kept.Give(header_);
  kept.Give(sent_header_);
  kept.Give(pending_);
}

// --- request body ----------------------------------------------------------

void Exchange::MarkBodyDoneLocked() {
  if (body_complete_) return;
  body_complete_ = true;
  if (hooks_.on_body_done) hooks_.on_body_done();
}

void Exchange::SendContinueIfExpected() {
  if (!facts_.expect_continue || continue_sent_) return;
  sync::MutexLock lock(mu_);
  if (continue_done_ || wrote_header_ || hijacked_ || write_err_) return;
  continue_done_ = true;
  continue_sent_ = true;
  if (auto r = stream_->Write("HTTP/1.1 100 Continue\r\n\r\n"); !r) {
    write_err_ = r.error();
    close_after_ = true;
  }
}

errs::Result<std::size_t> Exchange::ReadBody(std::span<char> out) {
  sync::MutexLock lock(body_mu_);
  if (body_closed_) return errs::Fail(kErrBodyReadAfterClose);
  if (too_large_) return errs::Fail(kErrBodyTooLarge);
  if (body_err_) return errs::Fail(body_err_);
  if (body_complete_ || out.empty()) return 0;
  if (reader_.body_done()) {
    MarkBodyDoneLocked();
    return 0;
  }
  SendContinueIfExpected();
  std::size_t want = out.size();
  if (facts_.body_limit >= 0) {
    // One byte past the limit tells a body that is too large from one that
    // ends exactly there.
    want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(want),
                                                           facts_.body_limit - body_read_ + 1));
  }
  auto r = reader_.ReadBody(out.first(want));
  if (!r && errs::Is(r.error(), kErrBodyTooLarge)) {
    too_large_ = true;
    close_after_ = true;
    return errs::Fail(kErrBodyTooLarge);
  }
  if (!r) {
    body_err_ = r.error();
    close_after_ = true;
    return errs::Fail(body_err_);
  }
  std::size_t n = *r;
  if (n == 0) {
    MarkBodyDoneLocked();
    return 0;
  }
  if (facts_.body_limit >= 0 && body_read_ + static_cast<std::int64_t>(n) > facts_.body_limit) {
    too_large_ = true;
    close_after_ = true;
    n = static_cast<std::size_t>(facts_.body_limit - body_read_);
    body_read_ = facts_.body_limit;
    if (n == 0) return errs::Fail(kErrBodyTooLarge);
    return n;
  }
  body_read_ += static_cast<std::int64_t>(n);
  if (reader_.body_done()) MarkBodyDoneLocked();
  return n;
}

void Exchange::LimitBody(std::int64_t limit) {
  if (limit < 0) return;
  sync::MutexLock lock(body_mu_);
  reader_.LimitBody(static_cast<std::uint64_t>(limit));
}

void Exchange::CloseBody() {
  sync::MutexLock lock(body_mu_);
  body_closed_ = true;
}

void Exchange::DealWithUnreadBodyLocked() {
  if (!facts_.has_body || body_complete_ || reader_.body_done()) return;
  if (too_large_ || body_err_ || (facts_.expect_continue && !continue_sent_)) {
    // The client waits for a go-ahead that never came, or the body is
    // broken: the connection cannot be reused.
    close_after_ = true;
    return;
  }
  if (facts_.declared_length >= 0 && facts_.declared_length - body_read_ > kMaxPostHandlerRead) {
    close_after_ = true;
    return;
  }
  std::array<char, 16 * 1024> scratch;
  std::int64_t discarded = 0;
  while (discarded <= kMaxPostHandlerRead) {
    auto r = reader_.ReadBody(scratch);
    if (!r) {
      close_after_ = true;
      return;
    }
    if (*r == 0) return;
    discarded += static_cast<std::int64_t>(*r);
  }
  close_after_ = true;
}

// --- answer ----------------------------------------------------------------

void Exchange::WriteHeader(int status) {
  if (status < 100 || status > 999) {
    throw errs::Panic(format::Sprintf("invalid WriteHeader code %v", status));
  }
  sync::MutexLock lock(mu_);
  WriteHeaderLocked(status);
}

void Exchange::WriteHeaderLocked(int status) {
  if (hijacked_) {
    log_.Warn("http: response.WriteHeader on hijacked connection");
    return;
  }
  if (wrote_header_) return;
  if (status >= 100 && status <= 199 && status != 101) {
    // An informational answer goes out at once; the final one follows.
    if (status == 100) continue_done_ = true;
    // Informational answers are hints; on the I/O thread there is no
    // waiting for the connection to take one.
    if (write_err_ || facts_.on_io_thread) return;
    const std::string out = Head(facts_.http11, status, header_, false, 0);
    if (auto r = stream_->Write(out); !r) {
      write_err_ = r.error();
      close_after_ = true;
    }
    return;
  }
  wrote_header_ = true;
  status_ = status;
  // With room for the framing and date fields the head adds.
  sent_header_.Reserve(header_.fields().size() + 3);
  sent_header_ = header_;
  if (const std::string_view cl = sent_header_.Find("Content-Length"); !cl.empty()) {
    std::int64_t v = -1;
    const auto [end, ec] = std::from_chars(cl.data(), cl.data() + cl.size(), v);
    if (ec == std::errc() && end == cl.data() + cl.size() && v >= 0) {
      declared_cl_ = v;
    } else {
      log_.Warn(format::Sprintf("http: invalid Content-Length of %q", cl));
      sent_header_.Del("Content-Length");
    }
  }
}

errs::Result<void> Exchange::AdmitBodyLocked(std::size_t n) {
  if (hijacked_) return errs::Fail(kErrHijacked);
  if (!wrote_header_) WriteHeaderLocked(200);
  if (!BodyAllowed(status_)) return errs::Fail(kErrBodyNotAllowed);
  if (n == 0) return {};
  written_ += static_cast<std::int64_t>(n);
  if (declared_cl_ >= 0 && written_ > declared_cl_) return errs::Fail(kErrContentLength);
  if (write_err_) return errs::Fail(write_err_);
  return {};
}

errs::Result<std::size_t> Exchange::Write(std::string_view data) {
  sync::MutexLock lock(mu_);
  KV_TRY(AdmitBodyLocked(data.size()));
  if (data.empty()) return 0;
  UnshareLocked();
  pending_.append(data);
  if (pending_.size() > kBufferBeforeChunking && !facts_.on_io_thread) KV_TRY(EmitLocked(false));
  return data.size();
}

errs::Result<std::size_t> Exchange::WriteOwned(std::string data) {
  sync::MutexLock lock(mu_);
  KV_TRY(AdmitBodyLocked(data.size()));
  const std::size_t n = data.size();
  UnshareLocked();
  if (pending_.empty()) {
    pending_ = std::move(data);
  } else {
    pending_.append(data);
  }
  return n;
}

errs::Result<std::size_t> Exchange::WriteShared(std::shared_ptr<const std::string> data) {
  if (data == nullptr) return 0;
  sync::MutexLock lock(mu_);
  KV_TRY(AdmitBodyLocked(data->size()));
  const std::size_t n = data->size();
  if (n == 0) return 0;
  if (pending_.empty() && shared_ == nullptr) {
    shared_ = std::move(data);
    return n;
  }
  // Behind other bytes: copied, and like WriteOwned's never split into
  // chunks here.
  UnshareLocked();
  pending_.append(*data);
  return n;
}

void Exchange::UnshareLocked() {
  if (shared_ == nullptr) return;
  pending_.assign(*shared_);
  shared_.reset();
}

errs::Result<void> Exchange::Flush() {
  sync::MutexLock lock(mu_);
  if (hijacked_) return errs::Fail(kErrHijacked);
  if (!wrote_header_) WriteHeaderLocked(200);
  if (facts_.on_io_thread) return {};
  return EmitLocked(false);
}

void Exchange::FinishNow() {
  sync::MutexLock lock(mu_);
  if (hijacked_ || header_sent_ || write_err_) return;
  if (!wrote_header_) WriteHeaderLocked(200);
  close_after_ = true;
  UnshareLocked();
  std::string out = BuildHeadLocked(true, pending_.size());
  header_sent_ = true;
  if (!facts_.head_method && BodyAllowed(status_)) out += pending_;
  pending_.clear();
  stream_->WriteSoon(std::move(out));
}

std::string Exchange::BuildHeadLocked(bool final, std::size_t then) {
  std::string out;
  AppendHeadLocked(out, final, then);
  return out;
}

void Exchange::AppendHeadLocked(std::string& out, bool final, std::size_t then) {
  // The handler's fields are looked at once and sent with the server's
  // framing in one pass, not edited in place first.
  const Header& h = sent_header_;
  const AnswerFields found = FindAnswerFields(h);
  HeadEdits edits;
  const bool has_cl = declared_cl_ >= 0;
  if (!BodyAllowed(status_)) {
    // No body, so no framing.
  } else if (facts_.head_method) {
    if (!has_cl && final && written_ > 0) edits.content_length = static_cast<std::size_t>(written_);
  } else if (has_cl) {
  } else if (final) {
    const std::size_t body = shared_ != nullptr ? shared_->size() : pending_.size();
    declared_cl_ = static_cast<std::int64_t>(body);
    edits.content_length = body;
  } else if (facts_.http11) {
    chunked_ = true;
    edits.chunked = true;
  } else {
    close_after_ = true;  // HTTP/1.0: the end of the body is the end of the connection
  }

  const bool sends_length = found.content_length || edits.content_length;
  if (HasToken(found.connection, "close")) close_after_ = true;
  if (hooks_.keep_alives_off && hooks_.keep_alives_off()) close_after_ = true;
  if (!facts_.http11 && !sends_length && BodyAllowed(status_)) close_after_ = true;
  if (close_after_) {
    edits.connection = HeadEdits::Connection::kClose;
  } else if (!facts_.http11) {
    edits.connection = HeadEdits::Connection::kKeepAlive;
  }
  edits.date = !found.date;

  AppendEditedHead(out, facts_.http11, status_, h, edits, then);
}

errs::Result<void> Exchange::EmitLocked(bool final, std::string* tail,
                                        std::shared_ptr<const std::string>* shared_tail) {
  if (write_err_) return errs::Fail(write_err_);
  if (final && tail != nullptr && shared_tail != nullptr && shared_ != nullptr && !header_sent_ &&
      !facts_.head_method && BodyAllowed(status_) && shared_->size() > kBufferBeforeChunking) {
    // A large answer of shared bytes: the head goes into the connection's
    // buffer, framed by the body's length, and the bytes follow from where
    // they are shared, with no copy per client. A small one is copied
    // behind its head instead, to go out in one write.
    tail->clear();
    AppendHeadLocked(*tail, true, 0);
    header_sent_ = true;
    *shared_tail = std::move(shared_);
    shared_.reset();
    return {};
  }
  // An answer to HEAD sends no body: nothing to copy.
  if (facts_.head_method) shared_.reset();
  if (final && tail != nullptr && shared_ != nullptr && !header_sent_ && BodyAllowed(status_) &&
      shared_->size() <= kBufferBeforeChunking) {
    // A small answer of shared bytes (a kept answer sent again): copied
    // once, straight behind its head in the connection's buffer, to go out
    // in one write, not first into a buffer of its own.
    tail->clear();
    AppendHeadLocked(*tail, true, shared_->size());
    header_sent_ = true;
    tail->append(*shared_);
    shared_.reset();
    return {};
  }
  UnshareLocked();
  if (final && tail != nullptr && !header_sent_ && !facts_.on_io_thread && !facts_.head_method &&
      BodyAllowed(status_) && pending_.size() > kBufferBeforeChunking) {
    // A large answer handed over whole: its head goes first, framed by the
    // body's length, and the body is left to the connection as it is, with
    // no copy behind the head and no chunk framing.
    const std::string head = BuildHeadLocked(true);
    header_sent_ = true;
    if (auto r = stream_->Write(head); !r) {
      write_err_ = r.error();
      close_after_ = true;
      return errs::Fail(write_err_);
    }
    *tail = std::move(pending_);
    pending_.clear();
    return {};
  }
  // The last bytes go straight into the connection's buffer, which keeps
  // its storage from one answer to the next.
  std::string local;
  std::string& out = final && tail != nullptr ? *tail : local;
  out.clear();
  if (!header_sent_) {
    // Room for the body behind the head, with its chunk framing.
    AppendHeadLocked(out, final, pending_.size() + 32);
    header_sent_ = true;
  }
  if (!facts_.head_method && BodyAllowed(status_) && !pending_.empty()) {
    if (chunked_) {
      out += Hex(pending_.size());
      out += "\r\n";
      out += pending_;
      out += "\r\n";
    } else {
      out += pending_;
    }
  }
  pending_.clear();
  if (final && chunked_) out += "0\r\n\r\n";
  if (out.empty() || &out == tail) return {};
  if (auto r = stream_->Write(out); !r) {
    write_err_ = r.error();
    close_after_ = true;
    return errs::Fail(write_err_);
  }
  return {};
}

errs::Result<std::unique_ptr<Conn>> Exchange::Hijack() {
  if (facts_.on_io_thread) return errs::Fail(kErrNotSupported);
  sync::MutexLock body_lock(body_mu_);
  sync::MutexLock lock(mu_);
  if (hijacked_) return errs::Fail(kErrHijacked);
  if (wrote_header_ && !write_err_) KV_TRY(EmitLocked(false));
  hijacked_ = true;
  body_closed_ = true;
  if (hooks_.on_hijack) hooks_.on_hijack();
  stream_->Unwatch();
  stream_->Unread(reader_.TakeBuffered());
  // The new owner sets its own limits.
  stream_->SetReadDeadline(kNoDeadline);
  stream_->SetWriteDeadline(kNoDeadline);
  return std::unique_ptr<Conn>(std::make_unique<HijackedConn>(stream_));
}

bool Exchange::hijacked() const {
  sync::MutexLock lock(mu_);
  return hijacked_;
}

errs::Result<void> Exchange::SetReadDeadline(SteadyTime t) {
  sync::MutexLock lock(mu_);
  if (hijacked_) return errs::Fail(kErrHijacked);
  stream_->SetReadDeadline(t);
  return {};
}

errs::Result<void> Exchange::SetWriteDeadline(SteadyTime t) {
  sync::MutexLock lock(mu_);
  if (hijacked_) return errs::Fail(kErrHijacked);
  stream_->SetWriteDeadline(t);
  return {};
}

bool Exchange::answer_begun() const {
  sync::MutexLock lock(mu_);
  return wrote_header_;
}

bool Exchange::Finish(std::string* tail, std::shared_ptr<const std::string>* shared_tail) {
  {
    sync::MutexLock body_lock(body_mu_);
    if (hijacked()) return false;
    body_closed_ = true;
    DealWithUnreadBodyLocked();
  }
  sync::MutexLock lock(mu_);
  if (!wrote_header_) WriteHeaderLocked(200);
  // A failed send is seen by the connection, which closes.
  errs::Discard(EmitLocked(true, tail, shared_tail));
  if (!facts_.head_method && BodyAllowed(status_) && declared_cl_ >= 0 &&
      written_ != declared_cl_) {
    // A shorter body than declared leaves the client waiting for the rest.
    close_after_ = true;
  }
  return !close_after_ && !write_err_;
}

}  // namespace kalvento::httpx::srv
