#pragma once

// The server program's whole run from its command line, shared by the
// program and by the test build that can end itself at a named step
// (cmd/cmdtest/kalvento-server-killable).

namespace kalvento::servernative {

// One command word, or the server; the process's exit status.
int Main(int argc, char** argv);

}  // namespace kalvento::servernative
