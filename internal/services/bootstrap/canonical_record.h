#pragma once

// The canonical JSON of the pairing records: compact, members in declared
// order, optional members left out when empty. A reader accepts only a
// plaintext that encodes back to exactly the same bytes, so a record has
// one stored form and equal records have equal encodings.

#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/ossl/secret.h"
#include "internal/services/bootstrap/errors.h"

namespace kalvento::bootstrap {

template <class T>
errs::Result<std::string> EncodeCanonical(const T& record) {
  auto json = jsonx::Encode(record);
  if (!json) return errs::Fail(kErrInvalidProfile);
  return std::move(*json);
}

// kErrInvalidProfile unless plaintext is exactly one object with known
// members only, in canonical form.
template <class T>
errs::Result<void> DecodeCanonical(std::string_view plaintext, T& out) {
  jsonx::DecodeOptions options = jsonx::DecodeOptions::Strict();
  options.match = jsonx::MemberMatch::kExact;
  T decoded;
  if (!jsonx::Decode(plaintext, decoded, options)) return errs::Fail(kErrInvalidProfile);
  auto again = jsonx::Encode(decoded);
  const bool same = again && *again == plaintext;
  if (again) ossl::Wipe(*again);
  if (!same) return errs::Fail(kErrInvalidProfile);
  out = std::move(decoded);
  return {};
}

// Whether two records have byte-identical canonical encodings.
template <class T>
bool SameCanonical(const T& a, const T& b) {
  auto ea = jsonx::Encode(a);
  auto eb = jsonx::Encode(b);
  const bool same = ea && eb && *ea == *eb;
  if (ea) ossl::Wipe(*ea);
  if (eb) ossl::Wipe(*eb);
  return same;
}

}  // namespace kalvento::bootstrap
