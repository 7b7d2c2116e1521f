#pragma once

// The problem envelope: the one form in which every failure reaches a
// client. Handlers never compose an error body themselves; they hand their
// fault to Error.

#include <optional>
#include <string>
#include <string_view>

#include "internal/httpapi/response/params_json.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::httpapi::response {

inline constexpr std::string_view kJSONContentType = "application/json; charset=utf-8";

// The member codec of a fault code: its wire text; reading refuses text that
// is not a registered code.
struct CodeCodec {
  static void Write(jsonx::Writer& w, apperr::Code code);
  static errs::Result<void> Read(jsonx::Decoder& d, apperr::Code& code);
  static bool Empty(apperr::Code) { return false; }
};

struct Problem {
  apperr::Code code;
  std::optional<apperr::Params> params;
  // Left out of the JSON when empty.
  std::string request_id;
  // "KV-" and the fault number; left out when empty.
  std::string number;

  static const jsonx::Fields<Problem>& JsonFields() {
    static const jsonx::Fields<Problem> fields{
        jsonx::Field<&Problem::code, CodeCodec>("code"),
        jsonx::Field<&Problem::params, ParamsCodec>("params", jsonx::kOmitEmpty),
        jsonx::Field<&Problem::request_id>("requestId", jsonx::kOmitEmpty),
        jsonx::Field<&Problem::number>("number", jsonx::kOmitEmpty),
    };
    return fields;
  }
};

// The body of a problem answer: {"error": problem}.
struct Envelope {
  Problem error;

  static const jsonx::Fields<Envelope>& JsonFields() {
    static const jsonx::Fields<Envelope> fields{jsonx::Field<&Envelope::error>("error")};
    return fields;
  }
};

// The body written when even the envelope cannot be encoded.
inline constexpr std::string_view kFallbackBody = "{\"error\":{\"code\":\"internal.error\"}}\n";

// Answers err as a problem: the fault in its chain with its registered status,
// its parameters, the request id and the fault number, after logging the
// case. An error without a fault (or none at all) is logged and answered as
// internal.error; nothing of it reaches the client. Only faults are read:
// each component turns its own failures into faults where they leave it.
void Error(httpx::ResponseWriter& w, const errs::Error& err);

// What Error would write for err, with an empty request id; writes nothing.
Problem Describe(const errs::Error& err);

// internal.error with the writer's request id and its number.
Problem InternalProblem(httpx::ResponseWriter& w);

// Writes the problem with its code's registered status, noting the code on
// the code noter the writer names, and adding
// Accept-Post to request.unsupported_media_type. An envelope that cannot be
// encoded is logged and answered with 500 and kFallbackBody.
void WriteProblem(httpx::ResponseWriter& w, const Problem& problem);

}  // namespace kalvento::httpapi::response
