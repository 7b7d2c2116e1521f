// The correct forms of what the other snippets get wrong; must compile.
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/enumtable/enumtable.h"
#include "internal/platform/errs/errs.h"

namespace kalvento {

errs::Result<int> Count();

int Use() {
  errs::Discard(Count());  // the count is not needed here
  errs::Result<int> kept = Count();
  return kept ? *kept : apperr::New("order.not_found").Status();
}

enum class Room { kOffice, kFilling, kShipping };

constexpr auto kRooms = enumtable::Of<Room>({
    {Room::kOffice, "office"},
    {Room::kFilling, "filling"},
    {Room::kShipping, enumtable::kUnnamed},
});

int Floor(Room room) {
  switch (room) {
    case Room::kOffice:
      return 1;
    case Room::kFilling:
    case Room::kShipping:
      return 0;
  }
  return -1;
}

}  // namespace kalvento
