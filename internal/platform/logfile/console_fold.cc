#include "internal/platform/logfile/console_fold.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace kalvento::logfile {
namespace {

// The key=value fields of one text line in order, quoted values read whole,
// each handed to `take` (key, value as written, quotes included) until it
// returns false.
template <typename Take>
void ForEachField(std::string_view line, Take take) {
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    while (i < n && (line[i] == ' ' || line[i] == '\n')) ++i;
    const std::size_t key_start = i;
    while (i < n && line[i] != '=' && line[i] != ' ' && line[i] != '\n') ++i;
    if (i >= n || line[i] != '=') {
      // Not a field: a line that is no record, or its end.
      while (i < n && line[i] != ' ') ++i;
      continue;
    }
    const std::string_view key = line.substr(key_start, i - key_start);
    ++i;
    const std::size_t value_start = i;
    if (i < n && line[i] == '"') {
      ++i;
      while (i < n && line[i] != '"') i += line[i] == '\\' ? 2 : 1;
      if (i < n) ++i;
    } else {
      while (i < n && line[i] != ' ' && line[i] != '\n') ++i;
    }
    if (!take(key, line.substr(value_start, std::min(i, n) - value_start))) return;
  }
}

bool Folded(std::string_view level) {
  return level.starts_with("WARN") || level.starts_with("ERROR");
}

// The fields a fold looks at, each the first of its key in the line.
struct Fields {
  std::optional<std::string_view> time, level, msg, code, status, error;
};

// With `up_to_level`, a line whose level is not folded is read no further
// than its level: the lines that pass as they are (nearly every one) need
// nothing else, and no list of their fields is made.
Fields Read(std::string_view line, bool up_to_level) {
  Fields f;
  ForEachField(line, [&](std::string_view key, std::string_view value) {
    std::optional<std::string_view>* slot = nullptr;
    if (key == "time") {
      slot = &f.time;
    } else if (key == "level") {
      slot = &f.level;
    } else if (key == "msg") {
      slot = &f.msg;
    } else if (key == "code") {
      slot = &f.code;
    } else if (key == "status") {
      slot = &f.status;
    } else if (key == "error") {
      slot = &f.error;
    }
    if (slot != nullptr && !*slot) *slot = value;
    return !(up_to_level && f.level && !Folded(*f.level));
  });
  return f;
}

}  // namespace

ConsoleFold::ConsoleFold(logx::WriteFunc console, Clock now, std::chrono::nanoseconds window)
    : console_(std::move(console)),
      now_(now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); })),
      window_(window) {}

void ConsoleFold::Settle(RunOut& out, std::string_view time,
                         std::chrono::steady_clock::time_point now, bool all) {
  for (auto it = causes_.begin(); it != causes_.end();) {
    Cause& c = it->second;
    const bool gone = now - c.seen >= window_;
    if (c.repeats > 0 && (all || gone || now - c.written >= window_)) {
      std::string& text = out.Text();
      if (!time.empty()) text.append("time=").append(time).append(" ");
      text.append("level=").append(c.level).append(" msg=repeated times=");
      text.append(std::to_string(c.repeats)).append(c.summary).append("\n");
      c.repeats = 0;
      c.written = now;
    }
    it = gone ? causes_.erase(it) : std::next(it);
  }
}

void ConsoleFold::Take(RunOut& out, std::string_view line) {
  const Fields fields = Read(line, /*up_to_level=*/true);
  const std::optional<std::string_view>& level = fields.level;
  if (!level || !Folded(*level)) {
    out.Pass(line);
    return;
  }
  const std::string_view message = fields.msg.value_or("");
  std::string summary = " of=" + std::string(message);
  const auto& code = fields.code;
  const auto& status = fields.status;
  if (status) summary.append(" status=").append(*status);
  if (code) summary.append(" code=").append(*code);
  if (!code && !status) {
    if (fields.error) summary.append(" error=").append(*fields.error);
  }
  std::string key = std::string(*level) + summary;
  const auto now = now_();
  if (auto found = causes_.find(key); found != causes_.end()) {
    ++found->second.repeats;
    found->second.seen = now;
    // Left out: what follows no longer continues the run as it came.
    out.Text();
    return;
  }
  // Another cause: what the others repeated is told before it.
  Settle(out, fields.time.value_or(""), now, /*all=*/true);
  out.Pass(line);
  causes_.emplace(std::move(key), Cause{.level = std::string(*level),
                                        .summary = std::move(summary),
                                        .repeats = 0,
                                        .written = now,
                                        .seen = now});
}

errs::Result<void> ConsoleFold::Write(std::string_view run) {
  RunOut out(run);
  {
    sync::MutexLock lock(mu_);
    const std::string_view first = run.substr(0, run.find('\n'));
    Settle(out, Read(first, /*up_to_level=*/false).time.value_or(""), now_(), /*all=*/false);
    while (!run.empty()) {
      const std::size_t end = run.find('\n');
      const std::size_t length = end == std::string_view::npos ? run.size() : end + 1;
      Take(out, run.substr(0, length));
      run.remove_prefix(length);
    }
  }
  const std::string_view shown = out.Shown();
  if (shown.empty()) return {};
  return console_(shown);
}

logx::WriteFunc FoldRepeats(logx::WriteFunc console, ConsoleFold::Clock now) {
  auto fold = std::make_shared<ConsoleFold>(std::move(console), std::move(now));
  return [fold](std::string_view run) { return fold->Write(run); };
}

}  // namespace kalvento::logfile
