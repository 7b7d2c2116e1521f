/*
 * Names a level by the named threshold it has reached plus the distance above it, such as INFO+2.
 */
#include "internal/platform/logx/level.h"

namespace kalvento::logx {

std::string Level::String() const {
  auto named = [](const char* base, int delta) {
    std::string text = base;
    if (delta > 0) text += "+" + std::to_string(delta);
    // The number brings its own minus sign; only levels below kDebug get here.
    if (delta < 0) text += std::to_string(delta);
    return text;
  };
  if (value_ < kInfo.value_) return named("DEBUG", value_ - kDebug.value_);
  if (value_ < kWarn.value_) return named("INFO", value_ - kInfo.value_);
  if (value_ < kError.value_) return named("WARN", value_ - kWarn.value_);
  return named("ERROR", value_ - kError.value_);
}

}  // namespace kalvento::logx
