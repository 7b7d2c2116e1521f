// The server program for the crash tests: exactly the product program, but
// when KALVENTO_TEST_KILL_STEP names a step ("weighing: after the append",
// …) the process ends itself with SIGKILL the first time that step is
// reached, as a power cut or a crash would end it there. Built with the
// tests and never installed; the product program reads no such variable.

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "cmd/kalvento-server-native/entry.h"
#include "internal/platform/killpoint/killpoint.h"

namespace {

std::string& ArmedStep() {
  static std::string step;
  return step;
}

void KillAt(std::string_view step) {
  if (step != ArmedStep()) return;
  // Said before the end, so the test's log shows where the process went.
  const std::string said = "killed at the step \"" + std::string(step) + "\"\n";
  (void)!::write(STDERR_FILENO, said.data(), said.size());
  ::kill(::getpid(), SIGKILL);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* step = std::getenv("KALVENTO_TEST_KILL_STEP"); step != nullptr && *step != 0) {
    ArmedStep() = step;
    kalvento::killpoint::Arm(KillAt);
  }
  return kalvento::servernative::Main(argc, argv);
}
