#pragma once

// The strict body rules of the routes that face workstations on the
// network (pairing, network printing): one JSON object of bounded size, no
// unknown member, no member name repeated within one object when names are
// compared lower-cased, nothing but white space after it. The bytes read
// are wiped once decoding ends, whatever the outcome.

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/jsonx/reader.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::httpapi::body {

// Whether text holds one well-formed JSON value, followed by white space
// only, in which no object names a member twice when names are compared
// after lower-casing.
bool PairingJSONMembers(std::string_view text);

struct NetworkBodyRules {
  std::size_t limit = 0;
  // A declared length above the limit is refused before anything is read,
  // and the media type is checked for every request; otherwise only a body
  // not declared empty must be JSON.
  bool strict_head = false;
};

namespace detail {
// The body bytes, or the fault: request.body_too_large (with limit),
// request.unsupported_media_type or request.malformed_json.
errs::Result<void> ReadNetworkBody(httpx::Request& r, const NetworkBodyRules& rules,
                                   std::string& out);
// The checks of the bytes before they are decoded: valid UTF-8, the first
// non-blank byte "{", the duplicate walk.
bool NetworkJSONShape(std::string_view body);
const jsonx::DecodeOptions& NetworkDecodeOptions();
errs::Error MalformedJSON();
}  // namespace detail

// Decodes the request's body into target by the rules; on failure target is
// left as it was.
template <class T>
errs::Result<void> DecodeNetworkBody(httpx::Request& r, const NetworkBodyRules& rules, T& target) {
  std::string body;
  errs::Result<void> read = detail::ReadNetworkBody(r, rules, body);
  if (!read) {
    ossl::Wipe(body);
    return read;
  }
  T decoded{};
  const bool ok = detail::NetworkJSONShape(body) &&
                  jsonx::Decode(body, decoded, detail::NetworkDecodeOptions()).has_value();
  ossl::Wipe(body);
  if (!ok) return errs::Fail(detail::MalformedJSON());
  target = std::move(decoded);
  return {};
}

}  // namespace kalvento::httpapi::body
