// The timestamp parser: RFC 3339 texts and durations never fail badly; an
// accepted instant written in each form reads back as that instant (to the
// form's precision), and calendar fields and Unix seconds of any size are
// refused or carried over without overflow.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/clock/duration_parse.h"

namespace kalvento::fuzz {
namespace {

void Forms(clock::Instant t) {
  using std::chrono::floor;
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Form {
    std::string text;
    clock::Instant want;
  };
  std::vector<Form> forms = {
      {clock::FormatRFC3339Nano(t), t},
      {clock::FormatRFC3339NanoIn(t, clock::UTC()), t},
  };
  // Within the range's first second the truncated forms fall before its
  // start.
  if (t >= clock::Instant::min() + seconds(1)) {
    forms.push_back({clock::FormatRFC3339(t), floor<seconds>(t)});
    forms.push_back({clock::FormatMicros(t), floor<microseconds>(t)});
    forms.push_back({clock::FormatMillis(t), floor<milliseconds>(t)});
  }
  for (const Form& f : forms) {
    auto back = clock::ParseRFC3339(f.text);
    KV_FUZZ_CHECK(back.has_value(), f.text);
    // The zero instant's forms name the year 1 and read back as zero.
    KV_FUZZ_CHECK(*back == f.want || clock::IsZero(t), f.text);
  }
}

}  // namespace
}  // namespace kalvento::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.Byte();
  if (mode & 1) {
    clock::Civil wall;
    wall.year = in.Integer<std::int32_t>();
    wall.month = in.Integer<std::int32_t>();
    wall.day = in.Integer<std::int32_t>();
    wall.hour = in.Integer<std::int32_t>();
    wall.minute = in.Integer<std::int32_t>();
    wall.second = in.Integer<std::int32_t>();
    wall.nanosecond = in.Integer<std::int32_t>();
    auto zone = clock::LoadZone((mode & 2) ? "Europe/Berlin" : "UTC");
    KV_FUZZ_CHECK(zone.has_value(), "zone");
    if (auto t = clock::FromCivil(wall, *zone)) {
      fuzz::Forms(*t);
      clock::ToCivil(*t, *zone);
      clock::OffsetAt(*t, *zone);
    }
    // A count of Unix seconds of any size is that second or refused.
    const auto unix_second = in.Integer<std::int64_t>();
    if (auto t = clock::FromUnixSeconds(unix_second)) {
      KV_FUZZ_CHECK(
          std::chrono::floor<std::chrono::seconds>(*t).time_since_epoch().count() == unix_second,
          "unix second");
      fuzz::Forms(*t);
    }
    return 0;
  }
  const std::string_view text = in.Rest();
  if (auto t = clock::ParseRFC3339(text)) {
    fuzz::Forms(*t);
    auto with_offset = clock::ParseRFC3339WithOffset(text);
    KV_FUZZ_CHECK(with_offset.has_value() && with_offset->instant == *t, text);
    auto berlin = clock::LoadZone("Europe/Berlin");
    KV_FUZZ_CHECK(berlin.has_value(), "zone");
    const std::string zoned = clock::FormatRFC3339NanoIn(*t, *berlin);
    auto back = clock::ParseRFC3339(zoned);
    KV_FUZZ_CHECK(back.has_value(), zoned);
    // Seconds of an offset are not written (local mean time before 1893
    // has them), so only whole-minute offsets read back exactly.
    if (clock::OffsetAt(*t, *berlin).count() % 60 == 0) KV_FUZZ_CHECK(*back == *t, zoned);
    const clock::Civil civil = clock::ToCivil(*t, *berlin);
    // Wall times a day away from the range's ends always have an instant.
    if (civil.year > 1677 && civil.year < 2262) {
      auto from_civil = clock::FromCivil(civil, *berlin);
      KV_FUZZ_CHECK(from_civil.has_value(), zoned);
    }
  }
  if (auto d = clock::ParseDuration(text)) {
    KV_FUZZ_CHECK(text.size() > 0, "empty duration accepted");
  }
  if (text.size() <= 64) errs::Discard(clock::LoadZone(text));  // only a crash matters
  return 0;
}
