// A switch over an enum that leaves an enumerator to its default must not
// compile: the enumerator added last would silently take the default.
namespace kalvento {

enum class Room { kOffice, kFilling, kShipping };

int Floor(Room room) {
  switch (room) {
    case Room::kOffice:
      return 1;
    case Room::kFilling:
      return 0;
    default:
      return -1;
  }
}

}  // namespace kalvento
