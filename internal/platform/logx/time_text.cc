#include "internal/platform/logx/time_text.h"

#include <cstdint>
#include <string_view>

namespace kalvento::logx {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// What the microsecond form ends with after its date and time of day.
constexpr std::string_view kMicrosTail = ".000000Z";

struct Split {
  std::int64_t second;
  std::int64_t nanos;  // 0..999999999
};

Split SplitOf(clock::Instant t) {
  const std::int64_t ns = t.time_since_epoch().count();
  std::int64_t second = ns / kNanosPerSecond;
  std::int64_t nanos = ns % kNanosPerSecond;
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --second;
  }
  return {second, nanos};
}

// "2025-03-07T09:15:00" of t, from the thread's last second when t lies in
// it. The zero instant has a text of its own and is never kept.
class SecondText {
 public:
  std::string_view Of(clock::Instant t, std::int64_t second) {
    if (clock::IsZero(t) || !known_ || second != second_) {
      text_.clear();
      clock::AppendMicros(text_, t);
      text_.resize(text_.size() - kMicrosTail.size());
      known_ = !clock::IsZero(t);
      second_ = second;
    }
    return text_;
  }

 private:
  std::string text_;
  std::int64_t second_ = 0;
  bool known_ = false;
};

thread_local SecondText second_text;

// The fraction's digits, `width` of them from the most significant.
void AppendFraction(std::string& out, std::int64_t nanos, int width) {
  char digits[9];
  for (int i = 8; i >= 0; --i, nanos /= 10) digits[i] = static_cast<char>('0' + nanos % 10);
  out += '.';
  out.append(digits, width);
}

// Writes backwards from `end`: the digits of v, and returns where they
// start.
char* PutInt(char* end, std::uint64_t v) {
  do {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  return end;
}

// Writes backwards from `end` the fraction v / 10^prec (".25") without its
// trailing zeros, and no point when it is zero; v becomes v / 10^prec.
char* PutFraction(char* end, std::uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) *--end = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) *--end = '.';
  return end;
}

}  // namespace

void AppendMillis(std::string& out, clock::Instant t) {
  const Split s = SplitOf(t);
  out += second_text.Of(t, s.second);
  AppendFraction(out, s.nanos, 3);
  out += 'Z';
}

void AppendRFC3339Nano(std::string& out, clock::Instant t) {
  const Split s = SplitOf(t);
  out += second_text.Of(t, s.second);
  if (s.nanos != 0) {
    int width = 9;
    for (std::int64_t rest = s.nanos; rest % 10 == 0; rest /= 10) --width;
    AppendFraction(out, s.nanos, width);
  }
  out += 'Z';
}

void AppendDuration(std::string& out, std::chrono::nanoseconds d) {
  char buf[kDurationRoom];
  char* const end = buf + sizeof buf;
  out.append(PutDuration(end, d), end);
}

char* PutDuration(char* end, std::chrono::nanoseconds d) {
  const std::int64_t n = d.count();
  // Unsigned negation keeps the smallest value representable.
  std::uint64_t u = static_cast<std::uint64_t>(n);
  if (n < 0) u = 0 - u;
  constexpr std::uint64_t kMicrosecond = 1000;
  constexpr std::uint64_t kMillisecond = 1000 * kMicrosecond;
  constexpr std::uint64_t kSecond = 1000 * kMillisecond;
  // The longest text, that of the smallest value, has 25 bytes.
  char* p = end;
  *--p = 's';
  if (u == 0) {
    *--p = '0';
    return p;
  }
  if (u < kSecond) {
    // Below a second the largest fitting unit is used: "1.5µs", "250ms".
    int prec = 0;
    if (u < kMicrosecond) {
      *--p = 'n';
    } else if (u < kMillisecond) {
      prec = 3;
      *--p = '\xb5';  // "µ" in UTF-8
      *--p = '\xc2';
    } else {
      prec = 6;
      *--p = 'm';
    }
    p = PutFraction(p, u, prec);
    p = PutInt(p, u);
  } else {
    p = PutFraction(p, u, 9);
    p = PutInt(p, u % 60);
    u /= 60;
    if (u > 0) {
      *--p = 'm';
      p = PutInt(p, u % 60);
      u /= 60;
      // Hours are the largest unit: days differ in length.
      if (u > 0) {
        *--p = 'h';
        p = PutInt(p, u);
      }
    }
  }
  if (n < 0) *--p = '-';
  return p;
}

}  // namespace kalvento::logx
