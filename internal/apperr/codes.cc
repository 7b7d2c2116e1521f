#include "internal/apperr/codes.h"

#include <algorithm>
#include <unordered_map>

#include "internal/apperr/registry_table.h"

namespace kalvento::apperr {
namespace {

const RegistryEntry* Find(std::string_view code) {
  // Built once on first use and only read afterwards, so any thread may look
  // codes up without locking.
  static const std::unordered_map<std::string_view, const RegistryEntry*> kByCode = [] {
    std::unordered_map<std::string_view, const RegistryEntry*> index;
    for (const RegistrySection& section : RegistrySections()) {
      for (const RegistryEntry& entry : section.entries) index.emplace(entry.code, &entry);
    }
    return index;
  }();
  auto it = kByCode.find(code);
  return it == kByCode.end() ? nullptr : it->second;
}

}  // namespace

std::string Number::String() const { return "KV-" + std::to_string(value_); }

std::optional<int> RegisteredStatus(std::string_view code) {
  const RegistryEntry* entry = Find(code);
  if (entry == nullptr) return std::nullopt;
  return entry->status;
}

std::optional<Number> NumberOf(std::string_view code) {
  const RegistryEntry* entry = Find(code);
  if (entry == nullptr) return std::nullopt;
  return Number(entry->number);
}

std::vector<Code> Codes() {
  std::vector<Code> codes;
  for (const RegistrySection& section : RegistrySections()) {
    for (const RegistryEntry& entry : section.entries) codes.emplace_back(entry.code);
  }
  std::sort(codes.begin(), codes.end());
  return codes;
}

}  // namespace kalvento::apperr
