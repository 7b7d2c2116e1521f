#pragma once

// libpq asks for a cancellation over a connection of its own and then waits,
// without any time limit, for the server to close it. A server whose
// processes are stopped (SIGSTOP, a frozen machine) accepts that connection
// in the kernel and never closes it, so the wait would last the whole
// outage. The probe asks the same way first, within a time limit, whether
// the server takes cancellation requests at all.

#include <chrono>

namespace kalvento::pg {

// Whether the server at the other end of the connected socket sock (TCP or
// a Unix socket) closes a cancellation request that names no session within
// `within`. The request cancels nothing.
bool ServerTakesCancels(int sock, std::chrono::milliseconds within);

}  // namespace kalvento::pg
