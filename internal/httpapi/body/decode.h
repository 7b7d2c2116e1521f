#pragma once

// Strict decoding of JSON request bodies into the handler's input type.

#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::httpapi::body {

namespace detail {
// The body checks, then the whole (capped) body; nothing when there is no
// body or it holds no value (only blanks).
errs::Result<std::optional<std::string>> ReadJSONBody(httpx::Request& r);
// Members the target does not declare are refused; names match as sent, or
// else without regard to case. Invalid UTF-8, a lone surrogate escape and a
// member named twice in one object are refused.
const jsonx::DecodeOptions& StrictOptions();
// Turns the decoder's outcome into the body's: the decoding fault, or a
// refusal of anything but white space after the value.
errs::Result<void> FinishDecode(std::string_view text, const errs::Result<std::size_t>& end);
}  // namespace detail

// The request's faults as the API answers them: the read overran the cap
// (request.body_too_large), an unknown member (request.invalid_parameter,
// naming it when it is a registered wire field) or a member of the wrong type
// (request.invalid_parameter naming its path),
// a body of the wrong type as a whole (request.body_not_object), anything
// else (request.malformed_json). Each carries err as its cause.
errs::Error DecodeFault(const errs::Error& err);

// request.invalid_parameter wrapping cause; with the parameter "parameter" =
// name only when name is a registered wire field, so client text never
// travels back.
errs::Error UnnamedMember(std::string_view name, const errs::Error& cause);
// request.invalid_parameter wrapping cause, with the parameter "parameter" =
// the dotted path of the member whose value has the wrong type (dropped
// only when the path breaks the parameter rules, such as a text too long).
errs::Error MistypedMember(std::string_view path, const errs::Error& cause);

// Checks the body as the guard does (a refusal is returned) and decodes its
// one JSON object into target, which any jsonx-mappable type can be. A
// request without a body, or with blanks only, leaves target as it was.
// After the value only white space may follow. On failure target may be
// partly filled.
template <class T>
errs::Result<void> Decode([[maybe_unused]] httpx::ResponseWriter& w, httpx::Request& r, T& target) {
  KV_ASSIGN_OR_RETURN(std::optional<std::string> text, detail::ReadJSONBody(r));
  if (!text) return {};
  return detail::FinishDecode(*text, jsonx::DecodeFirst(*text, target, detail::StrictOptions()));
}

}  // namespace kalvento::httpapi::body
