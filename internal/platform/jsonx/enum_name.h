#pragma once

// A member codec for an enumerator that travels as its name in an enum table
// (internal/platform/enumtable):
//   jsonx::Field<&Result::state, jsonx::EnumName<kStates>>("state")
// Writing gives the enumerator's name; reading takes a text that names an
// enumerator exactly and refuses any other text as an invalid value, so the
// program never holds a word it does not know. JSON null leaves the member
// as it was. A member is empty when its enumerator has the empty name or no
// name at all.

#include <string>

#include "internal/platform/jsonx/mapping.h"

namespace kalvento::jsonx {

template <const auto& Table>
struct EnumName {
  template <class E>
  static void Write(Writer& w, const E& v) {
    w.String(Table.Name(v));
  }
  template <class E>
  static errs::Result<void> Read(Decoder& d, E& v) {
    KV_ASSIGN_OR_RETURN(const Token at, d.Peek());
    std::string text;
    KV_TRY(d.ReadString(text));
    if (at.kind == TokenKind::kNull) return {};
    const auto named = Table.Parse(text);
    if (!named)
      return errs::Fail(d.InvalidValue(at, "jsonx: " + text + " names no value of the member"));
    v = *named;
    return {};
  }
  template <class E>
  static bool Empty(const E& v) {
    return Table.Name(v).empty();
  }
};

}  // namespace kalvento::jsonx
