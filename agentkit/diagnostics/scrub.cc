#include "agentkit/diagnostics/scrub.h"

#include <re2/re2.h>

#include <array>
#include <cstddef>
#include <vector>

#include "internal/platform/utf8/utf8.h"

namespace kalvento::agentkit::diagnostics {
namespace {

constexpr std::size_t kMaxExceptions = 8;
constexpr std::size_t kMaxFrames = 50;

struct Replacement {
  RE2 pattern;
  std::string_view with;
};

// Applied in this order: the credential rule leaves "[credential]" behind,
// which the key-value rule then takes as the value of an authorisation key.
const std::array<Replacement, 5>& Replacements() {
  static const std::array<Replacement, 5> replacements{{
      {RE2(R"((?i)\b(?:https?|postgres(?:ql)?|mysql)://[^\s"'<>]+)"), "[url]"},
      {RE2(R"([A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})"), "[email]"},
      {RE2(R"((?i)\b(?:bearer|basic)\s+[A-Za-z0-9+/_.=~-]+)"), "[credential]"},
      {RE2(R"((?i)\b(?:password|passwd|pwd|secret|client_secret|api_key|apikey|access_token|)"
           R"(refresh_token|token|authorization|cookie|credential|credentials|patient|customer|)"
           R"(email|phone|address|first_name|last_name|full_name)\b["']?\s*[:=]\s*)"
           R"((?:"[^"\r\n]*"|'[^'\r\n]*'|[^;,}\r\n]+))"),
       "[redacted]"},
      {RE2(R"((?i)(?:/Users/|/home/|[A-Z]:\\Users\\)[^/\\\s]+)"), "[home]"},
  }};
  return replacements;
}

const RE2& CodePattern() {
  static const RE2 pattern(R"(^[a-zA-Z0-9_.-]{1,100}$)");
  return pattern;
}

// The text without its invalid UTF-8 bytes; a character cut at the end is
// invalid too and disappears.
std::string ValidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    utf8::Rune r = utf8::DecodeRune(text);
    if (r.valid) out.append(text.substr(0, r.size));
    text.remove_prefix(r.size);
  }
  return out;
}

// The last element of a slash-separated path, as a path library names it.
std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

template <class T>
std::vector<T> LastN(const std::vector<T>& items, std::size_t n) {
  if (items.size() <= n) return items;
  return std::vector<T>(items.end() - static_cast<std::ptrdiff_t>(n), items.end());
}

}  // namespace

std::string CleanText(std::string_view text) {
  if (text.size() > kScrubInputBytes) text = text.substr(0, kScrubInputBytes);
  // The patterns never match across an invalid byte, which would let part of
  // a secret after it escape; such bytes are dropped from the result anyway.
  std::string out = ValidUTF8(text);
  for (const Replacement& r : Replacements()) {
    RE2::GlobalReplace(&out, r.pattern, std::string(r.with));
  }
  if (out.size() > kScrubbedBytes) out.resize(kScrubbedBytes);
  return ValidUTF8(out);
}

std::string SourceFile(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  if (std::size_t q = p.find('?'); q != std::string::npos) p.resize(q);
  if (std::size_t h = p.find('#'); h != std::string::npos) p.resize(h);
  if (p.starts_with("assets/") || p.starts_with("src/")) return CleanText(p);

  static constexpr std::array<std::string_view, 7> kMarkers = {"kalvento-agentkit/",
                                                               "kalvento-server/",
                                                               "kalvento-desktop/",
                                                               "kalvento-account-server/",
                                                               "kalvento-devices/",
                                                               "/assets/",
                                                               "/src/"};
  for (std::string_view marker : kMarkers) {
    std::size_t at = p.rfind(marker);
    if (at == std::string::npos) continue;
    std::string_view rest = std::string_view(p).substr(at);
    if (rest.starts_with('/')) rest.remove_prefix(1);
    return CleanText(rest);
  }
  return CleanText(BaseName(p));
}

std::optional<Details> CleanDetails(const std::optional<Details>& details) {
  if (!details) return std::nullopt;
  Details out;
  out.message = CleanText(details->message);
  if (RE2::FullMatch(details->code, CodePattern())) out.code = details->code;
  if (details->status >= 100 && details->status <= 599) out.status = details->status;
  for (const Exception& in : LastN(details->exceptions, kMaxExceptions)) {
    Exception e;
    e.type = CleanText(in.type);
    e.value = CleanText(in.value);
    for (const Frame& f : LastN(in.frames, kMaxFrames)) {
      e.frames.push_back(Frame{
          .function = CleanText(f.function),
          .filename = SourceFile(f.filename),
          .lineno = f.lineno < 0 ? 0 : f.lineno,
          .colno = f.colno < 0 ? 0 : f.colno,
      });
    }
    out.exceptions.push_back(std::move(e));
  }
  return out;
}

bool ValidFrontendDetails(const std::optional<Details>& details) {
  if (!details) return true;
  constexpr std::size_t kMaxText = 8192;
  constexpr std::size_t kMaxType = 100;
  constexpr std::size_t kMaxFrameText = 2048;
  constexpr std::int64_t kMaxLine = 1'000'000'000;
  if (details->message.size() > kMaxText || details->exceptions.size() > kMaxExceptions ||
      !details->code.empty() || details->status != 0) {
    return false;
  }
  for (const Exception& e : details->exceptions) {
    if (e.type.size() > kMaxType || e.value.size() > kMaxText || e.frames.size() > kMaxFrames) {
      return false;
    }
    for (const Frame& f : e.frames) {
      if (f.function.size() > kMaxFrameText || f.filename.size() > kMaxFrameText) return false;
      if (f.lineno < 0 || f.lineno > kMaxLine || f.colno < 0 || f.colno > kMaxLine) return false;
    }
  }
  return true;
}

}  // namespace kalvento::agentkit::diagnostics
