#include "internal/platform/httpx/header.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "internal/platform/httpx/token.h"

namespace kalvento::httpx {
namespace {}  // namespace

std::string CanonicalHeaderKey(std::string_view key) {
  std::string out(key);
  // One pass: a name with a byte outside the token set stays as it came.
  bool upper = true;
  for (char& c : out) {
    if (!IsTokenByte(c)) return std::string(key);
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - ('a' - 'A'));
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + ('a' - 'A'));
    }
    upper = c == '-';
  }
  return out;
}

std::string Header::Get(std::string_view key) const {
  const std::string k = CanonicalHeaderKey(key);
  for (const auto& [name, value] : fields_) {
    if (name == k) return value;
  }
  return "";
}

std::vector<std::string> Header::Values(std::string_view key) const {
  const std::string k = CanonicalHeaderKey(key);
  std::vector<std::string> out;
  for (const auto& [name, value] : fields_) {
    if (name == k) out.push_back(value);
  }
  return out;
}

bool Header::Has(std::string_view key) const {
  const std::string k = CanonicalHeaderKey(key);
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return f.first == k; });
}

void Header::Set(std::string_view key, std::string_view value) {
  std::string k = CanonicalHeaderKey(key);
  auto first =
      std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return f.first == k; });
  if (first == fields_.end()) {
    fields_.emplace_back(std::move(k), std::string(value));
    return;
  }
  first->second = std::string(value);
  fields_.erase(
      std::remove_if(first + 1, fields_.end(), [&](const Field& f) { return f.first == k; }),
      fields_.end());
}

void Header::Add(std::string_view key, std::string_view value) {
  fields_.emplace_back(CanonicalHeaderKey(key), std::string(value));
}

void Header::Del(std::string_view key) {
  const std::string k = CanonicalHeaderKey(key);
  std::erase_if(fields_, [&](const Field& f) { return f.first == k; });
}

}  // namespace kalvento::httpx
