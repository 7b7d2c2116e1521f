#include "internal/platform/logx/text_handler.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "internal/platform/clock/clock.h"
#include "internal/platform/format/format.h"
#include "internal/platform/logx/byte_words.h"
#include "internal/platform/logx/time_text.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::logx {
namespace {

// Whether a key or value must be quoted to stay one token of the line that
// reads back unchanged.
// The ASCII bytes that force quoting: controls, space, "=" and '"'.
constexpr std::array<bool, 0x80> kQuotedASCII = [] {
  std::array<bool, 0x80> quoted{};
  for (std::size_t b = 0; b < 0x20; ++b) quoted[b] = true;
  quoted[' '] = quoted['='] = quoted['"'] = true;
  return quoted;
}();

// A word of bytes none of which forces quoting or starts a multi-byte
// character: controls, space, '"' and '=' are the ASCII bytes below 0x21
// and two more.
bool PlainWord(std::uint64_t w) {
  return !bytewords::AnyHigh(w) && !bytewords::AnyBelow(w, 0x21) && !bytewords::AnyEqual(w, '=') &&
         !bytewords::AnyEqual(w, '"');
}

bool PlainByte(unsigned char b) { return b < 0x80 && !kQuotedASCII[b]; }

bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  // Nearly every key and value is plain ASCII: settled a word at a time.
  // (Lambdas, so that the word and byte tests are inlined.)
  if (bytewords::AllPlain(
          s, [](std::uint64_t w) { return PlainWord(w); },
          [](unsigned char b) { return PlainByte(b); })) {
    return false;
  }
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (kQuotedASCII[b]) return true;
      ++i;
      continue;
    }
    const utf8::Rune r = utf8::DecodeRune(s.substr(i));
    // An invalid byte decodes as the replacement character; a real one is
    // quoted too, so that it cannot be mistaken for a decoding failure.
    if (r.value == utf8::kRuneError || !utf8::IsPrint(r.value)) return true;
    i += r.size;
  }
  return false;
}

// Level::String of the four named levels, without a text of its own; ""
// for the levels between them.
std::string_view NameOf(Level level) {
  if (level == Level::kInfo) return "INFO";
  if (level == Level::kWarn) return "WARN";
  if (level == Level::kError) return "ERROR";
  if (level == Level::kDebug) return "DEBUG";
  return "";
}

// Each thread formats its lines in a buffer of its own that keeps its room
// from one line to the next. A line formatted while another one is (a
// writer that logs elsewhere) gets a buffer of its own.
class LineBuffer {
 public:
  LineBuffer() : borrowed_(!in_use_) {
    if (!borrowed_) return;
    in_use_ = true;
    kept_.clear();
  }
  ~LineBuffer() {
    if (!borrowed_) return;
    // A rare long line (a stack) does not keep its room for good.
    if (kept_.capacity() > kKeptRoom) std::string().swap(kept_);
    in_use_ = false;
  }
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;

  std::string& text() { return borrowed_ ? kept_ : own_; }

 private:
  static constexpr std::size_t kKeptRoom = 16 * 1024;
  static thread_local std::string kept_;
  static thread_local bool in_use_;
  const bool borrowed_;
  std::string own_;
};

thread_local std::string LineBuffer::kept_;
thread_local bool LineBuffer::in_use_ = false;

}  // namespace

// Builds one line (or the preformatted attributes of a derived handler).
class TextHandler::Line {
 public:
  Line(std::string& buf, const ReplaceAttrFunc& replace, std::string prefix,
       std::vector<std::string> groups)
      : buf_(buf), replace_(replace), prefix_(std::move(prefix)), groups_(std::move(groups)) {}

  void SetScope(const std::string& prefix, const std::vector<std::string>& groups) {
    prefix_ = prefix;
    groups_ = groups;
  }
  void StartAfterContent() { separated_ = true; }
  bool empty_separator() const { return !separated_; }
  bool replacing() const { return static_cast<bool>(replace_); }
  std::string& buf() { return buf_; }

  // Writes a built-in attribute, through the replace hook when there is one.
  void AppendBuiltIn(std::string_view key, Value value) {
    if (replace_) {
      AppendAttr(Attr{std::string(key), std::move(value)});
      return;
    }
    AppendKey(key);
    AppendValue(value);
  }

  // Returns whether anything was written. Without a replace hook the
  // attribute is written where it is, uncopied: every request logs a line.
  bool AppendAttr(const Attr& a) {
    if (replace_ && a.value.kind() != Kind::kGroup) return AppendReplaced(replace_(groups_, a));
    return AppendReplaced(a);
  }

  // Attributes written as AppendAttr writes their Value, without one; only
  // without a replace hook, which wants the Attr itself.
  void AppendText(std::string_view key, std::string_view value) {
    if (!NeedsQuoting(value)) {
      AppendWritten(key, value);
      return;
    }
    AppendKey(key);
    AppendString(value);
  }
  void AppendInt(std::string_view key, std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    AppendWritten(key, std::string_view(digits, end));
  }
  void AppendBool(std::string_view key, bool value) {
    AppendWritten(key, value ? "true" : "false");
  }
  void AppendDuration(std::string_view key, std::chrono::nanoseconds value) {
    char text[kDurationRoom];
    char* const end = text + sizeof text;
    AppendWritten(key, std::string_view(PutDuration(end, value), end));
  }
  void AppendTime(std::string_view key, clock::Instant value) {
    AppendKey(key);
    AppendMillis(buf_, value);
  }

 private:
  bool AppendReplaced(const Attr& a) {
    if (a.key.empty() && a.value.IsZero()) return false;
    if (a.value.kind() != Kind::kGroup) {
      AppendKey(a.key);
      AppendValue(a.value);
      return true;
    }
    const std::vector<Attr>& members = a.value.Group();
    if (members.empty()) return false;
    // A group without a name puts its members at the current level.
    const bool named = !a.key.empty();
    const std::size_t mark = buf_.size();
    const bool saved_separated = separated_;
    const std::size_t saved_prefix = prefix_.size();
    if (named) {
      prefix_ += a.key;
      prefix_ += '.';
      groups_.push_back(a.key);
    }
    bool wrote = false;
    for (const Attr& member : members) wrote = AppendAttr(member) || wrote;
    if (named) {
      prefix_.resize(saved_prefix);
      groups_.pop_back();
    }
    if (!wrote) {
      buf_.resize(mark);
      separated_ = saved_separated;
    }
    return wrote;
  }

  // The key, then `written` as it is: a plain key outside any group goes in
  // with the separator and the value in one step, the way nearly every
  // attribute of a line does.
  void AppendWritten(std::string_view key, std::string_view written) {
    if (!prefix_.empty() || NeedsQuoting(key)) {
      AppendKey(key);
      buf_ += written;
      return;
    }
    const std::size_t at = buf_.size();
    const bool separated = separated_;
    const std::size_t size = at + separated + key.size() + 1 + written.size();
    // The size asked for is returned, not the one handed in: a growing
    // string may hand in its whole new capacity.
    buf_.resize_and_overwrite(size, [&](char* p, std::size_t) {
      p += at;
      if (separated) *p++ = ' ';
      p = std::copy(key.begin(), key.end(), p);
      *p++ = '=';
      std::copy(written.begin(), written.end(), p);
      return size;
    });
    separated_ = true;
  }

  void AppendKey(std::string_view key) {
    if (separated_) buf_ += ' ';
    if (prefix_.empty()) {
      AppendString(key);
    } else {
      AppendString(prefix_ + std::string(key));
    }
    buf_ += '=';
    separated_ = true;
  }

  void AppendString(std::string_view s) {
    if (NeedsQuoting(s)) {
      buf_ += format::Quote(s);
    } else {
      buf_ += s;
    }
  }

  void AppendValue(const Value& v) {
    switch (v.kind()) {
      case Kind::kString:
      case Kind::kAny:
      case Kind::kError:
        AppendString(v.String());
        break;
      case Kind::kTime:
        AppendMillis(buf_, v.Time());
        break;
      case Kind::kBool:
      case Kind::kDuration:
      case Kind::kFloat64:
      case Kind::kInt64:
      case Kind::kUint64:
      case Kind::kGroup:
        buf_ += v.String();
        break;
    }
  }

  std::string& buf_;
  const ReplaceAttrFunc& replace_;
  std::string prefix_;
  std::vector<std::string> groups_;
  bool separated_ = false;  // a space goes before the next key
};

WriteFunc StderrWriter() {
  return [](std::string_view line) -> errs::Result<void> {
    if (std::fwrite(line.data(), 1, line.size(), stderr) != line.size()) {
      return errs::Fail(errs::Errorf("logx: write to standard error: %s", std::strerror(errno)));
    }
    return {};
  };
}

TextHandler::TextHandler(WriteFunc write, TextHandlerOptions options)
    : out_(std::make_shared<Output>()),
      options_(std::make_shared<const TextHandlerOptions>(std::move(options))) {
  if (const auto* serialized = write.target<SerializedWriter>()) {
    out_->write = serialized->write;
    out_->serialized = true;
  } else {
    out_->write = std::move(write);
  }
}

bool TextHandler::Enabled(const ctx::Context&, Level level) const {
  return level >= options_->level;
}

// Room for a request line without growing the buffer on the way.
constexpr std::size_t kLineReserve = 256;

// Hands a record's attributes, as they come, to the line.
class TextHandler::LineSink final : public AttrSink {
 public:
  explicit LineSink(Line& line) : line_(line) {}
  void String(std::string_view key, std::string_view value) override {
    line_.AppendText(key, value);
  }
  void Int(std::string_view key, std::int64_t value) override { line_.AppendInt(key, value); }
  void Bool(std::string_view key, bool value) override { line_.AppendBool(key, value); }
  void Duration(std::string_view key, std::chrono::nanoseconds value) override {
    line_.AppendDuration(key, value);
  }

 private:
  Line& line_;
};

void TextHandler::StartLine(Line& line, clock::Instant time, Level level,
                            std::string_view message) const {
  const bool with_time = !options_->omit_time && time != clock::Instant{};
  if (line.replacing()) {
    if (with_time) line.AppendBuiltIn(kTimeKey, TimeValue(time));
    line.AppendBuiltIn(kLevelKey, StringValue(level.String()));
    line.AppendBuiltIn(kMessageKey, StringValue(message));
  } else {
    if (with_time) line.AppendTime(kTimeKey, time);
    const std::string_view named = NameOf(level);
    if (!named.empty()) {
      line.AppendText(kLevelKey, named);
    } else {
      line.AppendText(kLevelKey, level.String());
    }
    line.AppendText(kMessageKey, message);
  }
  if (!preformatted_.empty()) {
    if (!line.empty_separator()) line.buf() += ' ';
    line.buf() += preformatted_;
    line.StartAfterContent();
  }
  line.SetScope(prefix_, groups_);
}

void TextHandler::FormatInto(std::string& buf, const Record& record) const {
  Line line(buf, options_->replace_attr, std::string(), {});
  StartLine(line, record.time, record.level, record.message);
  for (const Attr& a : record.attrs) line.AppendAttr(a);
  buf += '\n';
}

std::string TextHandler::Format(const Record& record) const {
  std::string buf;
  buf.reserve(kLineReserve);
  FormatInto(buf, record);
  return buf;
}

errs::Result<void> TextHandler::WriteLine(std::string_view text) const {
  if (out_->serialized) return out_->write(text);
  sync::MutexLock lock(out_->mu);
  return out_->write(text);
}

errs::Result<void> TextHandler::Handle(const ctx::Context&, const Record& record) const {
  LineBuffer buf;
  FormatInto(buf.text(), record);
  return WriteLine(buf.text());
}

errs::Result<void> TextHandler::HandleAttrs(const ctx::Context& c, clock::Instant time, Level level,
                                            std::string_view message,
                                            const AttrSource& attrs) const {
  if (options_->replace_attr) return Handler::HandleAttrs(c, time, level, message, attrs);
  LineBuffer buf;
  Line line(buf.text(), options_->replace_attr, std::string(), {});
  StartLine(line, time, level, message);
  LineSink sink(line);
  attrs.Emit(sink);
  buf.text() += '\n';
  return WriteLine(buf.text());
}

std::shared_ptr<Handler> TextHandler::WithAttrs(std::vector<Attr> attrs) const {
  auto derived = std::make_shared<TextHandler>(*this);
  Line line(derived->preformatted_, options_->replace_attr, prefix_, groups_);
  if (!preformatted_.empty()) line.StartAfterContent();
  for (const Attr& a : attrs) line.AppendAttr(a);
  return derived;
}

std::shared_ptr<Handler> TextHandler::WithGroup(std::string_view name) const {
  auto derived = std::make_shared<TextHandler>(*this);
  if (!name.empty()) {
    derived->prefix_ += name;
    derived->prefix_ += '.';
    derived->groups_.emplace_back(name);
  }
  return derived;
}

}  // namespace kalvento::logx
