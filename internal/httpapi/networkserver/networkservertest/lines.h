#pragma once

// The line protocol of the network gate's test programs: each step is one
// JSON object on a line of standard input, each answer one JSON object on a
// line of standard output ({"ok":true,...} or {"ok":false,"error":...}).
// Logs go to standard error.

#include <cstdint>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/jsonx/value.h"

namespace kalvento::httpapi::networkserver::networkservertest {

using jsonx::Value;

// The next step, or nothing at the end of the input; a line that is not a
// JSON object is answered as an error and skipped.
inline std::optional<Value> NextStep() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto parsed = jsonx::Parse(line);
    if (parsed && parsed->is_object()) return std::move(*parsed);
    std::cout << R"({"ok":false,"error":"a step is one JSON object"})" << std::endl;
  }
  return std::nullopt;
}

inline std::string Text(const Value& v, std::string_view name, std::string fallback = "") {
  const Value* m = v.Find(name);
  return m != nullptr && m->is_string() ? m->text() : fallback;
}
inline std::int64_t Int(const Value& v, std::string_view name, std::int64_t fallback = 0) {
  const Value* m = v.Find(name);
  return m != nullptr && m->is_number() ? std::stoll(m->text()) : fallback;
}
inline bool Bool(const Value& v, std::string_view name) {
  const Value* m = v.Find(name);
  return m != nullptr && m->is_bool() && m->bool_value();
}

inline Value Str(std::string_view text) { return Value::String(std::string(text)); }

// An answer of ok plus the members.
inline Value Ok(std::initializer_list<std::pair<std::string, Value>> members = {}) {
  Value v = Value::MakeObject();
  v.Add("ok", Value::Bool(true));
  for (const auto& [name, value] : members) v.Add(name, value);
  return v;
}

// The failure's fault code (when it is one) and text.
inline Value Failed(const errs::Error& err) {
  Value v = Value::MakeObject();
  v.Add("ok", Value::Bool(false));
  if (auto fault = apperr::From(err)) v.Add("code", Str(fault->code().String()));
  v.Add("error", Str(err.Message()));
  return v;
}

inline void Answer(const Value& v) {
  auto text = jsonx::Encode(v);
  std::cout << (text ? *text : std::string(R"({"ok":false,"error":"unencodable answer"})"))
            << std::endl;
}

}  // namespace kalvento::httpapi::networkserver::networkservertest
