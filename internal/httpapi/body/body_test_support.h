#pragma once

// Requests and fault descriptions shared by this component's tests.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/handler.h"

namespace kalvento::httpapi::body::testing {

inline constexpr std::int64_t kBodyLength = -2;

// A request with an in-memory body; length kBodyLength declares the body's
// size, -1 an unknown length. No body at all when body is nullopt.
inline httpx::Request MakeRequest(std::string method, std::string path,
                                  std::optional<std::string> body,
                                  std::string content_type = "application/json",
                                  std::int64_t length = kBodyLength) {
  httpx::Request r;
  r.method = std::move(method);
  r.url.path = std::move(path);
  r.target = r.url.path;
  if (!content_type.empty()) r.header.Set("Content-Type", content_type);
  if (body) {
    r.content_length = length == kBodyLength ? static_cast<std::int64_t>(body->size()) : length;
    r.body = httpx::StringBody(std::move(*body));
  } else {
    r.content_length = length == kBodyLength ? 0 : length;
  }
  return r;
}

// "code name=value ..." of the fault in err's chain; "" for no error,
// "<foreign>" for an error without a fault.
inline std::string FaultText(const errs::Error& err) {
  if (!err) return "";
  std::optional<apperr::Error> fault = apperr::From(err);
  if (!fault) return "<foreign>";
  std::string out(fault->code().String());
  if (!fault->params()) return out;
  for (const auto& [name, value] : *fault->params()) {
    out += " " + name + "=";
    std::visit(
        [&out](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            out += v;
          } else if constexpr (std::is_integral_v<T>) {
            out += std::to_string(v);
          } else {
            out += "?";
          }
        },
        value);
  }
  return out;
}

}  // namespace kalvento::httpapi::body::testing
