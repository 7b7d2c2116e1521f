#pragma once

// Named steps inside the operations whose effects must survive a crash (a
// weighing, a release, a batch run, a cancellation), so that a test build
// of the server program can end itself exactly there and a test can show
// that a kill at that step loses nothing acknowledged and, repeated after
// the restart, does nothing twice. Only the test program arms a hook
// (cmd/cmdtest/kalvento-server-killable); the product programs arm none, so
// a step reached costs the load of an empty pointer and nothing from
// outside can make them stop at one.

#include <string_view>

namespace kalvento::killpoint {

// Told each step by its name, "<operation>: <step>".
using Hook = void (*)(std::string_view step);

// Called by the code at the named step.
void Reached(std::string_view step);

// Makes hook hear every step reached from now on. Test programs only.
void Arm(Hook hook);

}  // namespace kalvento::killpoint
