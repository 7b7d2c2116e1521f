#include "internal/httpapi/response/retry_after.h"

#include <cstdint>
#include <string>
#include <utility>

namespace kalvento::httpapi::response {

void RetryAfter(httpx::ResponseWriter& w, std::chrono::nanoseconds d) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  const std::int64_t ns = d.count();
  std::int64_t seconds = 1;
  if (ns > kSecond) seconds = ns / kSecond + (ns % kSecond != 0 ? 1 : 0);
  w.header().Set("Retry-After", std::to_string(seconds));
}

httpx::Middleware GuardRetryAfter(std::chrono::nanoseconds fallback) {
  return [fallback](httpx::Handler next) -> httpx::Handler {
    return [fallback, next = std::move(next)](httpx::ResponseWriter& w, httpx::Request& r) {
      RetryAfterGuard guard(w, fallback);
      next(guard, r);
    };
  };
}

void RetryAfterGuard::WriteHeader(int status) {
  if (status == 429 && inner_.header().Get("Retry-After").empty()) RetryAfter(inner_, fallback_);
  inner_.WriteHeader(status);
}

}  // namespace kalvento::httpapi::response
