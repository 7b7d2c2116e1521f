#pragma once

// The UTC text forms of instants that log lines carry, and the text form of
// durations, appended in place. Each thread keeps the date and time of day
// of the last second it wrote, so that the lines of one second share that
// calendar work.

#include <chrono>
#include <cstddef>
#include <string>

#include "internal/platform/clock/clock.h"

namespace kalvento::logx {

// What clock::FormatMillis gives: "2025-03-07T09:15:00.123Z".
void AppendMillis(std::string& out, clock::Instant t);
// What clock::FormatRFC3339Nano gives: "2025-03-07T09:15:00.5Z", no
// fraction for a whole second.
void AppendRFC3339Nano(std::string& out, clock::Instant t);
// What format::DurationString gives ("1.5ms", "2h3m4.005s"), written from
// its last byte back: no text of its own on the way.
void AppendDuration(std::string& out, std::chrono::nanoseconds d);
// The same text, written so that it ends at `end` in a buffer of at least
// kDurationRoom bytes; returns where it starts.
inline constexpr std::size_t kDurationRoom = 32;
char* PutDuration(char* end, std::chrono::nanoseconds d);

}  // namespace kalvento::logx
