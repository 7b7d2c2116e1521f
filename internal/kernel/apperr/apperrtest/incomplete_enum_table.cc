// A name table that leaves out an enumerator must not compile.
#include "internal/platform/enumtable/enumtable.h"

namespace kalvento {

enum class Room { kOffice, kFilling, kShipping };

constexpr auto kRooms = enumtable::Of<Room>({
    {Room::kOffice, "office"},
    {Room::kFilling, "filling"},
});

}  // namespace kalvento
