#include "internal/domain/production/day.h"

#include "internal/platform/format/format.h"

namespace kalvento::domain::production {

std::string Day::String() const { return format::Sprintf("%04d-%02d-%02d", year, month, day); }

Day DayOf(clock::Instant t, const date::time_zone* zone) {
  if (zone == nullptr) {
    throw errs::Panic(
        "production: DayOf requires an explicit location; an implicit UTC fallback is the bug "
        "this package exists to prevent");
  }
  const clock::Civil wall = clock::ToCivil(t, zone);
  return Day{wall.year, wall.month, wall.day};
}

}  // namespace kalvento::domain::production
