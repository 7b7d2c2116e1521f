#include "internal/platform/pg/conn_config.h"

#include <libpq-fe.h>

#include <algorithm>

namespace kalvento::pg {
namespace {

// libpq's parse failures quote fragments of the input, which may be the
// password; every quoted span is blanked.
std::string WithoutQuotedInput(std::string_view text) {
  std::string out;
  bool inside = false;
  for (char ch : text) {
    if (ch == '"') {
      if (!inside) out += "\"***\"";
      inside = !inside;
      continue;
    }
    if (!inside) out += ch;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace

errs::Result<ConnConfig> ConnConfig::Parse(std::string_view conninfo_or_url) {
  const std::string text(conninfo_or_url);
  char* errmsg = nullptr;
  PQconninfoOption* options = PQconninfoParse(text.c_str(), &errmsg);
  if (options == nullptr) {
    std::string reason = errmsg != nullptr ? WithoutQuotedInput(errmsg) : "out of memory";
    if (errmsg != nullptr) PQfreemem(errmsg);
    return errs::Fail(errs::Errorf("pg: invalid connection string: %s", reason));
  }
  ConnConfig config;
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val != nullptr) config.pairs_.emplace_back(o->keyword, o->val);
  }
  PQconninfoFree(options);
  return config;
}

void ConnConfig::Set(std::string_view keyword, std::string value) {
  for (auto& [k, v] : pairs_) {
    if (k == keyword) {
      v = std::move(value);
      return;
    }
  }
  pairs_.emplace_back(std::string(keyword), std::move(value));
}

void ConnConfig::Unset(std::string_view keyword) {
  std::erase_if(pairs_, [keyword](const Pair& p) { return p.first == keyword; });
}

std::string ConnConfig::Get(std::string_view keyword) const {
  for (const auto& [k, v] : pairs_) {
    if (k == keyword) return v;
  }
  return {};
}

bool ConnConfig::Has(std::string_view keyword) const {
  return std::any_of(pairs_.begin(), pairs_.end(),
                     [keyword](const Pair& p) { return p.first == keyword; });
}

}  // namespace kalvento::pg
