#pragma once

// The JSON form of every answer body.

#include <cstddef>
#include <string>

#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/jsonx/value.h"

namespace kalvento::agentkit::httpresponse {

// The compact JSON text of value (a struct with a field table, a container,
// a jsonx::Value, ...) with "<", ">" and "&" left as they are, followed by one
// line feed; or the failure of a value JSON cannot carry (NaN, say).
// `size_hint`, when given, is about the text's length: room for it is made
// at once.
template <class T>
errs::Result<std::string> EncodeJSON(const T& value, std::size_t size_hint = 0) {
  KV_ASSIGN_OR_RETURN(std::string text,
                      jsonx::Encode(value, jsonx::WriteOptions{jsonx::StringMode::kPlain},
                                    size_hint > 0 ? size_hint + 1 : 0));
  text.push_back('\n');
  return text;
}

}  // namespace kalvento::agentkit::httpresponse
