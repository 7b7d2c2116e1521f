/*
 * Resolves code text to registry entries at run time. ParseCode wraps the Find lookup, and the
 * status and number queries go through ParseCode, so they agree on which texts are registered.
 */
#include "internal/kernel/apperr/codes.h"

#include <algorithm>
#include <ostream>
#include <unordered_map>

namespace kalvento::apperr {
namespace {

const RegistryEntry* Find(std::string_view code) {
  // Built once on first use and only read afterwards, so any thread may look
  // codes up without locking.
  static const std::unordered_map<std::string_view, const RegistryEntry*> kByCode = [] {
    std::unordered_map<std::string_view, const RegistryEntry*> index;
    for (const RegistrySection& section : RegistrySections()) {
      // emplace keeps the first entry if a code appears twice, the same one EntryOf picks while
      // compiling. Code equality compares entry pointers, so both routes must give the same entry.
      for (const RegistryEntry& entry : section.entries) index.emplace(entry.code, &entry);
    }
    return index;
  }();
  auto it = kByCode.find(code);
  // Unknown text gives null, which ParseCode turns into nullopt.
  return it == kByCode.end() ? nullptr : it->second;
}

}  // namespace

std::string Number::String() const { return "KV-" + std::to_string(value_); }

void PrintTo(Code code, std::ostream* os) { *os << code.String(); }

std::optional<Code> ParseCode(std::string_view text) {
  const RegistryEntry* entry = Find(text);
  if (entry == nullptr) return std::nullopt;
  return Code(entry);
}

std::optional<int> RegisteredStatus(std::string_view code) {
  std::optional<Code> parsed = ParseCode(code);
  if (!parsed) return std::nullopt;
  return parsed->Status();
}

std::optional<Number> NumberOf(std::string_view code) {
  std::optional<Code> parsed = ParseCode(code);
  if (!parsed) return std::nullopt;
  return parsed->FaultNumber();
}

std::vector<Code> Codes() {
  std::vector<Code> codes;
  for (const RegistrySection& section : RegistrySections()) {
    // The lookup cannot come back empty, because the index was filled from these same sections.
    for (const RegistryEntry& entry : section.entries) codes.push_back(*ParseCode(entry.code));
  }
  std::sort(codes.begin(), codes.end());
  return codes;
}

}  // namespace kalvento::apperr
