#include "internal/kernel/config/env_file.h"

#include <optional>
#include <utility>

#include "internal/kernel/config/config.h"
#include "internal/kernel/config/reading.h"

namespace kalvento::config {
namespace {

// "export KEY" loses the word and the white space after it; "export" alone
// or "exportX" stay keys of their own.
std::string WithoutExport(std::string key) {
  constexpr std::string_view kWord = "export";
  constexpr std::string_view kBlanks = " \t\v\f\r";
  if (!std::string_view(key).starts_with(kWord)) return key;
  const std::string_view rest = std::string_view(key).substr(kWord.size());
  if (rest.empty() || kBlanks.find(rest.front()) == std::string_view::npos) return key;
  return std::string(rest.substr(rest.find_first_not_of(kBlanks)));
}

std::string Unquote(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

errs::Result<std::map<std::string, std::string, std::less<>>> ParseEnvFile(std::string_view text,
                                                                           std::string_view name) {
  std::map<std::string, std::string, std::less<>> assignments;
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    // The carriage return of a CRLF line end is not part of the line and
    // does not count towards its limit.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > kMaxEnvLine) {
      return errs::Fail(errs::Errorf("config: cannot read %s: %w", name, kErrLineTooLong));
    }

    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    const std::size_t eq = trimmed.find('=');
    if (eq == std::string::npos) {
      return errs::Fail(errs::Errorf("config: %s line %d is not an assignment", name, number));
    }
    std::string key = WithoutExport(Trim(std::string_view(trimmed).substr(0, eq)));
    assignments[std::move(key)] = Unquote(Trim(std::string_view(trimmed).substr(eq + 1)));
  }
  return assignments;
}

errs::Result<Lookup> FromBytesThenEnvironment(std::string_view file_bytes, Lookup environment) {
  KV_ASSIGN_OR_RETURN(auto assignments,
                      ParseEnvFile(file_bytes, "protected installation manifest"));
  return Lookup([assignments = std::move(assignments), environment = std::move(environment)](
                    std::string_view name) -> std::optional<std::string> {
    // A variable present in the environment answers even when blank, so a
    // blank variable hides the file's assignment.
    if (environment) {
      if (auto value = environment(name)) return value;
    }
    auto it = assignments.find(name);
    if (it == assignments.end()) return std::nullopt;
    return it->second;
  });
}

}  // namespace kalvento::config
