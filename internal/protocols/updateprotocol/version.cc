#include "internal/protocols/updateprotocol/version.h"

#include <charconv>
#include <vector>

#include "internal/platform/format/format.h"
#include "internal/protocols/updateprotocol/errors.h"

namespace kalvento::updateprotocol {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

bool PrereleaseByte(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
}

// One component of the core; the failure is the component's own message.
errs::Result<std::int64_t> ParseComponent(std::string_view s) {
  if (s.empty()) return errs::Fail(errs::New("empty component"));
  if (s.size() > 1 && s[0] == '0') {
    return errs::Fail(errs::Errorf("component %q has a leading zero", s));
  }
  if (!AllDigits(s)) return errs::Fail(errs::Errorf("component %q is not a number", s));
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) {
    return errs::Fail(errs::Errorf("component %q is out of range", s));
  }
  return v;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

int Sign(int v) { return (v > 0) - (v < 0); }

template <class T>
int Cmp(const T& a, const T& b) {
  return (a > b) - (a < b);
}

// Numeric identifiers by value without converting them, so any length
// compares: leading zeros dropped, then the longer is larger, then bytewise.
int CompareNumeric(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
  while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
  if (a.size() != b.size()) return Cmp(a.size(), b.size());
  return Sign(a.compare(b));
}

int ComparePrerelease(std::string_view a, std::string_view b) {
  const std::vector<std::string_view> as = Split(a, '.');
  const std::vector<std::string_view> bs = Split(b, '.');
  for (std::size_t i = 0; i < as.size() && i < bs.size(); ++i) {
    const bool an = !as[i].empty() && AllDigits(as[i]);
    const bool bn = !bs[i].empty() && AllDigits(bs[i]);
    int c = 0;
    if (an && bn) {
      c = CompareNumeric(as[i], bs[i]);
    } else if (an != bn) {
      c = an ? -1 : 1;
    } else {
      c = Sign(as[i].compare(bs[i]));
    }
    if (c != 0) return c;
  }
  return Cmp(as.size(), bs.size());
}

}  // namespace

errs::Result<Version> ParseVersion(std::string_view text) {
  if (text.empty()) return errs::Fail(errs::Errorf("%w: version is missing", kErrInvalidMessage));
  if (text.size() > kMaxVersionBytes) {
    return errs::Fail(
        errs::Errorf("%w: version is longer than %d bytes", kErrInvalidMessage, kMaxVersionBytes));
  }
  std::string_view core = text;
  std::string_view pre;
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    pre = text.substr(dash + 1);
  }
  const std::vector<std::string_view> parts = Split(core, '.');
  if (parts.size() != 3) {
    return errs::Fail(errs::Errorf("%w: %q is not major.minor.patch", kErrInvalidMessage, text));
  }
  std::int64_t numbers[3] = {};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = ParseComponent(parts[i]);
    if (!n) return errs::Fail(errs::Errorf("%w: %q: %v", kErrInvalidMessage, text, n.error()));
    numbers[i] = *n;
  }
  for (char c : pre) {
    if (!PrereleaseByte(c)) {
      // A byte past ASCII is shown as the character of that value.
      const auto shown = static_cast<char32_t>(static_cast<unsigned char>(c));
      return errs::Fail(errs::Errorf("%w: %q: %v", kErrInvalidMessage, text,
                                     errs::Errorf("pre-release contains %q", shown)));
    }
  }
  return Version{numbers[0], numbers[1], numbers[2], std::string(pre)};
}

int CompareVersions(const Version& a, const Version& b) {
  if (a.major != b.major) return Cmp(a.major, b.major);
  if (a.minor != b.minor) return Cmp(a.minor, b.minor);
  if (a.patch != b.patch) return Cmp(a.patch, b.patch);
  if (a.prerelease == b.prerelease) return 0;
  if (a.prerelease.empty()) return 1;
  if (b.prerelease.empty()) return -1;
  return ComparePrerelease(a.prerelease, b.prerelease);
}

}  // namespace kalvento::updateprotocol
