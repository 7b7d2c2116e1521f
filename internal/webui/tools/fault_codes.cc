// Prints every code of the fault registry as a JSON list of texts, one per
// line, for the web application's catalogue check: each code needs a text
// in both languages.

#include <cstdio>
#include <string_view>

#include "internal/kernel/apperr/registry_table.h"

int main() {
  bool first = true;
  std::fputs("[", stdout);
  for (const auto& section : kalvento::apperr::RegistrySections()) {
    for (const auto& entry : section.entries) {
      // Codes are lower-case letters, digits, "_" and ".": nothing to escape.
      std::printf("%s\n  \"%.*s\"", first ? "" : ",", static_cast<int>(entry.code.size()),
                  entry.code.data());
      first = false;
    }
  }
  std::fputs("\n]\n", stdout);
  return 0;
}
