#pragma once

// One log event as handlers receive it.

#include <string>
#include <vector>

#include "internal/platform/clock/clock.h"
#include "internal/platform/logx/level.h"
#include "internal/platform/logx/value.h"

namespace kalvento::logx {

struct Record {
  // When the event happened; the zero instant means unknown, and handlers
  // leave the time out.
  clock::Instant time;
  Level level;
  std::string message;
  // The call's own attributes in the order given (not those added to the
  // logger with With, which the handler holds).
  std::vector<Attr> attrs;
};

}  // namespace kalvento::logx
