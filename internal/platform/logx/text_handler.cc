#include "internal/platform/logx/text_handler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "internal/platform/clock/clock.h"
#include "internal/platform/format/format.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::logx {
namespace {

// Whether a key or value must be quoted to stay one token of the line that
// reads back unchanged.
bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b < 0x20 || b == ' ' || b == '=' || b == '"') return true;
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

}  // namespace

// Builds one line (or the preformatted attributes of a derived handler).
class TextHandler::Line {
 public:
  Line(std::string& buf, const ReplaceAttrFunc& replace, std::string prefix,
       std::vector<std::string> groups)
      : buf_(buf), replace_(replace), prefix_(std::move(prefix)), groups_(std::move(groups)) {}

  void SetScope(std::string prefix, std::vector<std::string> groups) {
    prefix_ = std::move(prefix);
    groups_ = std::move(groups);
  }
  void StartAfterContent() { sep_ = " "; }
  bool empty_separator() const { return sep_.empty(); }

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
    const std::string saved_sep = sep_;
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
      sep_ = saved_sep;
    }
    return wrote;
  }

  void AppendKey(std::string_view key) {
    buf_ += sep_;
    if (prefix_.empty()) {
      AppendString(key);
    } else {
      AppendString(prefix_ + std::string(key));
    }
    buf_ += '=';
    sep_ = " ";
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
        buf_ += clock::FormatMillis(v.Time());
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
  std::string sep_;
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
  out_->write = std::move(write);
}

bool TextHandler::Enabled(const ctx::Context&, Level level) const {
  return level >= options_->level;
}

// Room for a request line without growing the buffer on the way.
constexpr std::size_t kLineReserve = 256;

std::string TextHandler::Format(const Record& record) const {
  std::string buf;
  buf.reserve(kLineReserve);
  Line line(buf, options_->replace_attr, std::string(), {});
  if (!options_->omit_time && record.time != clock::Instant{}) {
    line.AppendBuiltIn(kTimeKey, TimeValue(record.time));
  }
  line.AppendBuiltIn(kLevelKey, StringValue(record.level.String()));
  line.AppendBuiltIn(kMessageKey, StringValue(record.message));
  if (!preformatted_.empty()) {
    if (!line.empty_separator()) buf += ' ';
    buf += preformatted_;
    line.StartAfterContent();
  }
  line.SetScope(prefix_, groups_);
  for (const Attr& a : record.attrs) line.AppendAttr(a);
  buf += '\n';
  return buf;
}

errs::Result<void> TextHandler::Handle(const ctx::Context&, const Record& record) const {
  const std::string text = Format(record);
  sync::MutexLock lock(out_->mu);
  return out_->write(text);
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
