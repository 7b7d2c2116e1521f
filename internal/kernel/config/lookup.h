#pragma once

// Where settings are read from. A lookup answers one variable name with its
// value when the variable is present (a blank value included) and with
// nothing when it is absent. An empty lookup object stands for a source in
// which nothing is present.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kalvento::config {

using Lookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
Lookup ProcessEnvironment();

// A fixed set of variables (overlays, tests).
Lookup MapLookup(std::map<std::string, std::string, std::less<>> values);

// The value of name, nothing for an absent lookup.
std::optional<std::string> Get(const Lookup& lookup, std::string_view name);

}  // namespace kalvento::config
