#pragma once

// Requests to a built runtime's handler as one browser sends them: the
// session cookie a sign-in sets is kept and sent with every later request.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/apptest/runtime_store_test_support.h"
#include "internal/httpapi/httpapi_test_support.h"
#include "internal/platform/httpx/recorder.h"

namespace kalvento::app::wiring::testing {

// One answer of the handler, with the session cookie it set (empty when it
// set none).
struct HandlerAnswer {
  int status = 0;
  std::string body;
  std::string cookie;
};

// One request from 127.0.0.1, a JSON body when one is given.
inline HandlerAnswer Exchange(const httpx::Handler& handler, std::string method,
                              std::string_view target, std::string body = "",
                              std::vector<std::pair<std::string, std::string>> headers = {}) {
  if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
  httpx::Request r = httpapi::fixtures::MakeRequest(std::move(method), target, std::move(headers),
                                                    std::move(body));
  r.host = "127.0.0.1";
  r.remote_addr = "127.0.0.1:4000";
  httpx::ResponseRecorder rec;
  handler(rec, r);
  HandlerAnswer a{rec.code(), rec.body(), ""};
  for (const std::string& set : rec.result_header().Values("Set-Cookie")) {
    if (set.starts_with("kalvento_session=")) a.cookie = set.substr(0, set.find(';'));
  }
  return a;
}

class HandlerSessionTest : public apptest::MigratedStoreTest {
 protected:
  // The answer's status and body, as "<status> <body>".
  std::string Do(const httpx::Handler& handler, std::string method, std::string_view target,
                 std::string body = "") {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!cookie_.empty()) headers.emplace_back("Cookie", cookie_);
    HandlerAnswer a =
        Exchange(handler, std::move(method), target, std::move(body), std::move(headers));
    if (!a.cookie.empty()) cookie_ = a.cookie;
    return std::to_string(a.status) + " " + a.body;
  }

  std::string cookie_;
};

}  // namespace kalvento::app::wiring::testing
