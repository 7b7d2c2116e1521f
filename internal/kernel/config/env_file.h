#pragma once

// The env file: KEY=value lines under the process environment.

#include <map>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::config {

// A text that is longer than an env file line may be.
inline const errs::Error kErrLineTooLong = errs::New("config: line longer than 65536 bytes");

// The longest line an env file may hold, without its line end.
inline constexpr std::size_t kMaxEnvLine = 64 * 1024;

// Reads "KEY=value" lines: blank lines and lines starting with "#" are
// skipped, "export KEY=value" sets KEY, one pair of matching quotes around a
// value is dropped and nothing else is interpreted; a later assignment wins.
// `name` names the text in messages.
errs::Result<std::map<std::string, std::string, std::less<>>> ParseEnvFile(std::string_view text,
                                                                           std::string_view name);

}  // namespace kalvento::config
