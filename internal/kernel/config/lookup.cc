/*
 * Wraps the process environment or a fixed map in a closure that returns an owned copy of the
 * value found; Get calls such a closure.
 */
#include "internal/kernel/config/lookup.h"

#include <cstdlib>
#include <utility>

namespace kalvento::config {

Lookup ProcessEnvironment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // A name with a NUL byte cannot name an environment variable.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    // getenv needs a terminated string, which a string_view does not promise.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

Lookup MapLookup(std::map<std::string, std::string, std::less<>> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

std::optional<std::string> Get(const Lookup& lookup, std::string_view name) {
  // Calling an empty std::function would throw std::bad_function_call.
  if (!lookup) return std::nullopt;
  return lookup(name);
}

}  // namespace kalvento::config
