#include "internal/domain/weighing/use_by.h"

namespace kalvento::domain::weighing {

errs::Result<clock::Instant> UseBy(clock::Instant filled, const date::time_zone* zone) {
  if (zone == nullptr) return errs::Fail(kErrUseByNeedsZone);
  clock::Civil day = clock::ToCivil(filled, zone);
  day.day += kUseByDays;
  return clock::FromCivil(day, zone);
}

}  // namespace kalvento::domain::weighing
