#pragma once

// The registry as it is written down: one section per class, entries in
// ascending number. Exposed for the lookups in codes.cc and for checks that a
// number was not filed under the wrong class.

#include <span>
#include <string_view>

namespace kalvento::apperr {

struct RegistryEntry {
  int number;
  std::string_view code;
  int status;
};

struct RegistrySection {
  int fault_class;
  std::span<const RegistryEntry> entries;
};

std::span<const RegistrySection> RegistrySections();

}  // namespace kalvento::apperr
