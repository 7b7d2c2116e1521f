#include <string>
#include <string_view>
#include <utility>

#include "internal/platform/urlx/urlx.h"

namespace kalvento::urlx {

std::string Values::Get(std::string_view key) const {
  const auto it = find(key);
  if (it == end() || it->second.empty()) return "";
  return it->second.front();
}

std::string Values::Last(std::string_view key) const {
  const auto it = find(key);
  if (it == end() || it->second.empty()) return "";
  return it->second.back();
}

bool Values::Has(std::string_view key) const { return find(key) != end(); }

void Values::Set(std::string_view key, std::string_view value) {
  insert_or_assign(std::string(key), std::vector<std::string>{std::string(value)});
}

void Values::Add(std::string_view key, std::string_view value) {
  auto it = find(key);
  if (it == end()) it = emplace(std::string(key), std::vector<std::string>{}).first;
  it->second.emplace_back(value);
}

void Values::Del(std::string_view key) {
  if (const auto it = find(key); it != end()) erase(it);
}

std::string Values::Encode() const {
  std::string out;
  for (const auto& [key, values] : *this) {
    const std::string escaped_key = QueryEscape(key);
    for (const std::string& v : values) {
      if (!out.empty()) out.push_back('&');
      out += escaped_key;
      out.push_back('=');
      out += QueryEscape(v);
    }
  }
  return out;
}

std::pair<Values, errs::Error> ParseQuery(std::string_view query) {
  Values values;
  errs::Error fault;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) {
      fault = kErrSemicolonInQuery;
      continue;
    }
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    if (!key) {
      if (!fault) fault = key.error();
      continue;
    }
    auto value =
        QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!value) {
      if (!fault) fault = value.error();
      continue;
    }
    values[std::move(*key)].push_back(std::move(*value));
  }
  return {std::move(values), std::move(fault)};
}

namespace {

// Whether QueryUnescape would change s or fail on it.
bool Escaped(std::string_view s) { return s.find_first_of("%+") != std::string_view::npos; }

}  // namespace

std::string FirstQueryValue(std::string_view query, std::string_view key) {
  // The pairs ParseQuery skips are skipped alike; a pair of another name is
  // passed over without its value being decoded.
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const std::size_t eq = pair.find('=');
    const std::string_view raw_key = pair.substr(0, eq);
    if (Escaped(raw_key)) {
      auto decoded = QueryUnescape(raw_key);
      if (!decoded || *decoded != key) continue;
    } else if (raw_key != key) {
      continue;
    }
    const std::string_view raw_value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (!Escaped(raw_value)) return std::string(raw_value);
    if (auto value = QueryUnescape(raw_value)) return *std::move(value);
  }
  return "";
}

}  // namespace kalvento::urlx
