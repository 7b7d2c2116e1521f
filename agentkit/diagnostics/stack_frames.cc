#include "agentkit/diagnostics/stack_frames.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace kalvento::agentkit::diagnostics {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Consumes a non-empty run of characters that satisfy pred.
template <class Pred>
bool ConsumeRun(std::string_view& s, Pred pred) {
  std::size_t n = 0;
  while (n < s.size() && pred(s[n])) ++n;
  if (n == 0) return false;
  s.remove_prefix(n);
  return true;
}

bool ConsumeLiteral(std::string_view& s, std::string_view literal) {
  if (!s.starts_with(literal)) return false;
  s.remove_prefix(literal.size());
  return true;
}

// The name without the argument list of a symbolised C++ function
// ("ns::Type::Run(std::function<void ()>) const" -> "ns::Type::Run"). The
// argument list is the balanced parenthesised group at the end, after any
// qualifiers of the method; arguments may hold parentheses themselves.
std::string WithoutArguments(std::string_view name) {
  std::string_view rest = name;
  static constexpr std::array<std::string_view, 4> kQualifiers = {" const", " volatile", "&", " "};
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::string_view q : kQualifiers) {
      if (rest.ends_with(q)) {
        rest.remove_suffix(q.size());
        trimmed = true;
      }
    }
  }
  if (!rest.ends_with(')')) return std::string(name);
  int depth = 0;
  for (std::size_t i = rest.size(); i-- > 0;) {
    if (rest[i] == ')') {
      ++depth;
    } else if (rest[i] == '(' && --depth == 0) {
      if (i == 0) return std::string(name);
      return std::string(rest.substr(0, i));
    }
  }
  return std::string(name);
}

// Whether the function belongs to the namespace: named in it directly, or
// after a return type or inside a template argument list.
bool InNamespace(std::string_view function, std::string_view ns) {
  if (function.starts_with(ns)) return true;
  std::string spaced = " ";
  spaced += ns;
  return function.find(spaced) != std::string_view::npos ||
         function.find("<" + std::string(ns)) != std::string_view::npos;
}

Frame ToFrame(const StackLine& line) {
  Frame f;
  if (line.function != "??") f.function = line.function;
  f.filename = line.file;
  f.lineno = line.line;
  return f;
}

std::vector<StackLine> ParseLines(std::string_view text) {
  std::vector<StackLine> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (std::optional<StackLine> parsed = ParseStackLine(line)) lines.push_back(*parsed);
  }
  return lines;
}

}  // namespace

std::optional<StackLine> ParseStackLine(std::string_view text) {
  if (text.ends_with('\r')) text.remove_suffix(1);
  if (!ConsumeLiteral(text, "#") || !ConsumeRun(text, IsDigit) || !ConsumeLiteral(text, " 0x") ||
      !ConsumeRun(text, IsHex) || !ConsumeLiteral(text, " in ") || text.empty()) {
    return std::nullopt;
  }
  StackLine out;
  std::string_view function = text;
  // The location follows the last " at " when the rest reads FILE:LINE.
  if (std::size_t at = text.rfind(" at "); at != std::string_view::npos) {
    std::string_view location = text.substr(at + 4);
    std::size_t colon = location.rfind(':');
    if (colon != std::string_view::npos && colon > 0) {
      std::string_view digits = location.substr(colon + 1);
      std::int64_t number = 0;
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
      if (!digits.empty() && std::all_of(digits.begin(), digits.end(), IsDigit) &&
          ec == std::errc() && ptr == digits.data() + digits.size()) {
        function = text.substr(0, at);
        out.file = std::string(location.substr(0, colon));
        out.line = number;
      }
    }
  }
  if (function.empty()) return std::nullopt;
  out.function = WithoutArguments(function);
  return out;
}

std::vector<Frame> StackFrames(const errs::Stack& stack) {
  return StackFramesFromText(stack.Text());
}

std::vector<Frame> StackFramesFromText(std::string_view text) {
  std::vector<StackLine> lines = ParseLines(text);
  std::vector<Frame> frames;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (InNamespace(it->function, "kalvento::agentkit::diagnostics::") ||
        InNamespace(it->function, "kalvento::logx::")) {
      continue;
    }
    frames.push_back(ToFrame(*it));
  }
  return frames;
}

std::vector<Frame> PanicStackFrames(std::string_view text) {
  std::vector<Frame> frames;
  for (const StackLine& line : ParseLines(text)) {
    if (!line.file.ends_with(".cc") && !line.file.ends_with(".h")) continue;
    if (line.function.starts_with("kalvento::errs::Stack::Capture") ||
        line.function.find("httpserver::RecoverWithObserver") != std::string::npos) {
      continue;
    }
    frames.push_back(ToFrame(line));
  }
  std::reverse(frames.begin(), frames.end());
  return frames;
}

}  // namespace kalvento::agentkit::diagnostics
