#pragma once

// What the tests of the workstation-facing handlers share: a handler served
// in-process, and a handler that only says it was reached.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/httpapi/httpapi_test_support.h"
#include "internal/httpapi/routes_test_support.h"
#include "internal/platform/httpx/recorder.h"

namespace kalvento::httpapi::fixtures {

inline Served ServeHandler(const httpx::Handler& handler, httpx::Request r) {
  httpx::ResponseRecorder rec;
  handler(rec, r);
  return Served{rec.code(), rec.result_header(), rec.body()};
}

inline Served ServeHandler(const httpx::Handler& handler, std::string method,
                           std::string_view target,
                           std::vector<std::pair<std::string, std::string>> headers = {},
                           std::optional<std::string> body = std::nullopt) {
  return ServeHandler(handler,
                      MakeRequest(std::move(method), target, std::move(headers), std::move(body)));
}

// The TLS facts of a request that came over that protocol version.
inline httpx::TLSState TLSFacts(std::string version) {
  httpx::TLSState tls;
  tls.version = std::move(version);
  return tls;
}

// Answers 299 "reached" and counts the requests it saw.
struct Reached {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  httpx::Handler handler() const {
    return [calls = calls](httpx::ResponseWriter& w, httpx::Request&) {
      ++*calls;
      w.WriteHeader(299);
      errs::Discard(w.Write("reached"));
    };
  }
};

}  // namespace kalvento::httpapi::fixtures
