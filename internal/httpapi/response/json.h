#pragma once

// Answers with a JSON body or none, and JSON request bodies joined to the
// problem envelope.

#include <cstddef>
#include <memory>
#include <string>

#include "agentkit/httpresponse/encode.h"
#include "internal/httpapi/body/decode.h"
#include "internal/httpapi/response/problem.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::response {

namespace detail {
// Answers the encoded body with the API headers and the status; a failed
// encoding is logged and answered as internal.error.
// The body is handed to the writer as it is (WriteOwned).
void WriteEncoded(httpx::ResponseWriter& w, int status, errs::Result<std::string> body);
}  // namespace detail

// Encodes value (any jsonx-mappable type or jsonx::Value) and answers it with
// status; a value JSON cannot carry gives 500 internal.error instead of a
// partial body.
// `size_hint` is about the body's length, for large answers (see EncodeJSON).
template <class T>
void JSON(httpx::ResponseWriter& w, int status, const T& value, std::size_t size_hint = 0) {
  detail::WriteEncoded(w, status, agentkit::httpresponse::EncodeJSON(value, size_hint));
}

// Answers bytes JSON made earlier (what JSON would answer for the same
// value, kept by a caller that answers it again).
inline void EncodedJSON(httpx::ResponseWriter& w, int status, const std::string& body) {
  detail::WriteEncoded(w, status, body);
}

// The same for kept bytes shared by many answers at once: the writer may
// send them from where they are kept instead of copying them for each
// client (ResponseWriter::WriteShared).
void SharedJSON(httpx::ResponseWriter& w, int status, std::shared_ptr<const std::string> body);

// The API headers and status 204, no body.
void NoContent(httpx::ResponseWriter& w);

// Decodes the request's JSON body strictly into target (body::Decode); on a
// fault answers it with Error and returns false.
template <class T>
bool DecodeJSON(httpx::ResponseWriter& w, httpx::Request& r, T& target) {
  errs::Result<void> decoded = body::Decode(w, r, target);
  if (!decoded) {
    Error(w, decoded.error());
    return false;
  }
  return true;
}

}  // namespace kalvento::httpapi::response
