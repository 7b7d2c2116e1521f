#pragma once

// A handler that writes one text line per record:
//   time=2025-03-07T09:15:00.000Z level=INFO msg="request done" method=GET status=200
// Keys and values are written as they are unless they are empty or hold a
// space, "=", a double quote, a control or other non-printable character, or
// bytes that are not UTF-8; those are written double-quoted with backslash
// escapes. Attributes inside groups carry the group names as dotted prefixes
// ("request.method=GET"), instants are written in UTC with milliseconds,
// durations as "1.5ms" and errors by their message.

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/handler.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::logx {

inline constexpr std::string_view kTimeKey = "time";
inline constexpr std::string_view kLevelKey = "level";
inline constexpr std::string_view kMessageKey = "msg";

// Receives each complete line, newline included, in one call.
using WriteFunc = std::function<errs::Result<void>(std::string_view line)>;

// Writes to the process's standard error.
WriteFunc StderrWriter();

// A writer that places each line whole under a lock of its own and is safe
// to call from any thread at once (the log file's). A handler given one
// calls it as it is, without a lock of its own around it: one lock per line
// instead of two.
struct SerializedWriter {
  WriteFunc write;
  errs::Result<void> operator()(std::string_view line) const { return write(line); }
};

// Rewrites or drops an attribute before it is written. `groups` are the
// names of the groups the attribute sits in; the built-in "time", "level"
// (given as its text) and "msg" come with no groups. Returning an Attr with
// an empty key and an absent value drops it. Not called for groups
// themselves, only for their members.
using ReplaceAttrFunc = std::function<Attr(std::span<const std::string> groups, Attr attr)>;

struct TextHandlerOptions {
  // Records below this level are not written.
  Level level = Level::kInfo;
  // Leaves the time out of every line (for output compared in tests).
  bool omit_time = false;
  ReplaceAttrFunc replace_attr = nullptr;
};

class TextHandler final : public Handler {
 public:
  explicit TextHandler(WriteFunc write, TextHandlerOptions options = {});

  bool Enabled(const ctx::Context& c, Level level) const override;
  errs::Result<void> Handle(const ctx::Context& c, const Record& record) const override;
  // Writes the attributes straight into the line, without a Record, unless
  // a replace hook has to see them as Attr values.
  errs::Result<void> HandleAttrs(const ctx::Context& c, clock::Instant time, Level level,
                                 std::string_view message, const AttrSource& attrs) const override;
  std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const override;
  std::shared_ptr<Handler> WithGroup(std::string_view name) const override;

  // The line Handle would write for `record`, newline included.
  std::string Format(const Record& record) const;

 private:
  // Shared by every handler derived from one TextHandler, so that their
  // lines never interleave.
  struct Output {
    // Set once, before the handler is shared.
    WriteFunc write;
    bool serialized = false;  // the writer keeps its lines apart itself
    sync::Mutex mu KV_GUARDS_OPERATION("calls of a writer that is not serialized");
  };
  class Line;
  class LineSink;

  // Writes the start of a line into line's buffer: time, level, message and
  // the attributes added with WithAttrs; then scopes the line for the
  // record's own attributes.
  void StartLine(Line& line, clock::Instant time, Level level, std::string_view message) const;
  void FormatInto(std::string& buf, const Record& record) const;
  errs::Result<void> WriteLine(std::string_view text) const;

  std::shared_ptr<Output> out_;
  std::shared_ptr<const TextHandlerOptions> options_;
  std::string preformatted_;  // attributes added with WithAttrs, already written
  std::string prefix_;        // "outer.inner." for the open groups
  std::vector<std::string> groups_;
};

}  // namespace kalvento::logx
