#pragma once

// The reading rules shared by every step of a configuration load, and the
// list of problems a load collects.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/config/lookup.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::config {

// Problems in the order a load finds them, each "NAME: message".
class Problems {
 public:
  void Add(std::string_view name, std::string_view message);
  bool empty() const { return problems_.empty(); }
  // The absent error without problems; otherwise the report
  // "configuration is invalid (N problems):" with one "  - " line each.
  errs::Error Err() const;

 private:
  std::vector<errs::Error> problems_;
};

// The text without white space at either end.
std::string Trim(std::string_view text);
// Unicode lower case.
std::string Lower(std::string_view text);

// Whether the variable is present and not blank.
bool IsSet(const Lookup& lookup, std::string_view name);
// The trimmed value when set, else the default.
std::string Value(const Lookup& lookup, std::string_view name, std::string_view fallback);
// On for "1" or "true" (trimmed, any case); never a problem.
bool SwitchWord(const Lookup& lookup, std::string_view name);
// A boolean word (1 t T TRUE true True 0 f F FALSE false False) when set,
// else the default; anything else is a problem and gives the default.
bool Boolean(const Lookup& lookup, std::string_view name, bool fallback, Problems& problems);
// A signed 64-bit decimal integer when set, else the default; anything else
// is a problem and gives the default.
std::int64_t Integer(const Lookup& lookup, std::string_view name, std::int64_t fallback,
                     Problems& problems);

// Optional sign and decimal digits that fit a signed 64-bit integer.
std::optional<std::int64_t> ParseInt64(std::string_view text);

}  // namespace kalvento::config
