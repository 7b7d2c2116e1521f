#pragma once

// TCP connections to network devices (balances behind serial-to-Ethernet
// adapters, raw-socket printers): a dial that an ended context or a point
// in time cuts short, and the polling slices their transfers wait in.

#include <optional>
#include <string>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::devices {

// The longest a poll of a device connection waits before looking at its
// context again, in milliseconds; less when `until` comes sooner.
int PollSliceMillis(std::optional<ctx::SteadyTime> until);

// Connects to host:port, trying each address the name resolves to, until
// one answers, c ends (its failure) or `until` passes ("i/o timeout"). The
// socket comes back in blocking mode; the caller owns it.
errs::Result<int> DialTCP(const ctx::Context& c, const std::string& host, const std::string& port,
                          ctx::SteadyTime until);

}  // namespace kalvento::devices
