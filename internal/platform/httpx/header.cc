#include "internal/platform/httpx/header.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "internal/platform/httpx/token.h"

namespace kalvento::httpx {
namespace {

// Whether a stored (canonical) name is the canonical form of `key`, decided
// without building that form: lookups happen for many fields of every
// request.
bool NameIs(std::string_view name, std::string_view key) {
  if (name.size() != key.size()) return false;
  // A key with a byte outside the token set matches only itself.
  const auto verbatim = [&] { return name == key; };
  bool upper = true;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (!IsTokenByte(c)) return verbatim();
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - ('a' - 'A'));
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + ('a' - 'A'));
    }
    if (name[i] != c) {
      const bool token = std::all_of(key.begin() + static_cast<std::ptrdiff_t>(i + 1), key.end(),
                                     [](char b) { return IsTokenByte(b); });
      return !token && verbatim();
    }
    upper = c == '-';
  }
  return true;
}

// Room made at the first field: an answer carries about this many (the
// security headers alone are seven, the framing, date, request id and
// content fields come on top), so the list is not grown field by field.
constexpr std::size_t kFieldsAtFirst = 24;

}  // namespace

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
  for (const auto& [name, value] : fields_) {
    if (NameIs(name, key)) return value;
  }
  return "";
}

std::vector<std::string> Header::Values(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& [name, value] : fields_) {
    if (NameIs(name, key)) out.push_back(value);
  }
  return out;
}

bool Header::Has(std::string_view key) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& f) { return NameIs(f.first, key); });
}

void Header::Set(std::string_view key, std::string_view value) {
  // The canonical name is built only for a new field; an existing one is
  // found by comparing in place.
  const auto same = [&](const Field& f) { return NameIs(f.first, key); };
  auto first = std::find_if(fields_.begin(), fields_.end(), same);
  if (first == fields_.end()) {
    if (fields_.empty()) fields_.reserve(kFieldsAtFirst);
    fields_.emplace_back(CanonicalHeaderKey(key), std::string(value));
    return;
  }
  first->second.assign(value.data(), value.size());
  fields_.erase(std::remove_if(first + 1, fields_.end(), same), fields_.end());
}

void Header::Add(std::string_view key, std::string_view value) {
  if (fields_.empty()) fields_.reserve(kFieldsAtFirst);
  fields_.emplace_back(CanonicalHeaderKey(key), std::string(value));
}

void Header::Reserve(std::size_t n) { fields_.reserve(n); }

void Header::Del(std::string_view key) {
  std::erase_if(fields_, [&](const Field& f) { return NameIs(f.first, key); });
}

}  // namespace kalvento::httpx
