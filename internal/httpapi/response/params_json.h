#pragma once

// The JSON form of fault parameters inside the problem envelope: an object
// with the keys in byte order; texts, truth values and numbers as they are,
// instants as RFC 3339 texts in UTC, and the "fields" list of
// validation.failed as an array of {field, code, params}.

#include <optional>

#include "internal/kernel/apperr/params.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::httpapi::response {

// A value JSON cannot carry (a NaN, say) fails the writer.
void WriteParams(jsonx::Writer& w, const apperr::Params& params);

// Reads what WriteParams wrote (instants come back as their texts); null
// gives none. Parameters that break the rules of apperr::NewParams are a
// decoding fault.
errs::Result<void> ReadParams(jsonx::Decoder& d, std::optional<apperr::Params>& out);

// The member codec of an optional parameter map, empty when absent or empty.
struct ParamsCodec {
  static void Write(jsonx::Writer& w, const std::optional<apperr::Params>& params) {
    if (params) {
      WriteParams(w, *params);
    } else {
      w.Null();
    }
  }
  static errs::Result<void> Read(jsonx::Decoder& d, std::optional<apperr::Params>& params) {
    return ReadParams(d, params);
  }
  static bool Empty(const std::optional<apperr::Params>& params) {
    return !params || params->empty();
  }
};

}  // namespace kalvento::httpapi::response
