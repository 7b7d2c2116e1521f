// The analytics' readers of outside input: day keys from report queries and
// numbers from the shop's order lines. Neither ever fails badly; an accepted
// day key prints back unchanged and survives the calendar steps; a number
// is either unset or finite, and what it writes reads back as itself.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/domain/analytics/days.h"
#include "internal/domain/analytics/num.h"
#include "internal/platform/clock/clock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  using domain::analytics::DayKey;
  using domain::analytics::Num;
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.Byte();
  const std::string_view text = in.Rest();

  const Num n = Num::UnmarshalJSON(text);
  KV_FUZZ_CHECK(!n.IsSet() ? n.Value() == 0 : std::isfinite(n.Value()), text);
  KV_FUZZ_CHECK(Num::UnmarshalJSON(n.MarshalJSON()) == n, n.MarshalJSON());

  if (auto day = domain::analytics::ParseDayKey(text)) {
    KV_FUZZ_CHECK(day->String() == text, text);
    const int step = static_cast<std::int8_t>(mode);
    const DayKey moved = day->AddDays(step);
    KV_FUZZ_CHECK(moved.DaysSince(*day) == step, text);
    KV_FUZZ_CHECK(domain::analytics::ParseDayKey(moved.String()).has_value() || moved.year() < 0 ||
                      moved.year() > 9999,
                  moved.String());
    auto zone = clock::LoadZone((mode & 1) ? "Europe/Berlin" : "UTC");
    KV_FUZZ_CHECK(zone.has_value(), "zone");
    // Days inside the instant range cut back to themselves.
    if (day->year() > 1678 && day->year() < 2262) {
      KV_FUZZ_CHECK(domain::analytics::DayOf(day->Start(*zone), *zone) == *day, text);
      KV_FUZZ_CHECK(day->End(*zone) > day->Start(*zone), text);
    }
  }
  return 0;
}
