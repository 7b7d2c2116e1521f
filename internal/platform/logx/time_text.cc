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

}  // namespace kalvento::logx
