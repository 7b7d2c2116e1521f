#pragma once

// The HTTPS server under both fakes: a TLS 1.3 listener on 127.0.0.1 with
// material from the server CA generator, a record of every request, and
// answers scripted per path that take precedence over the fake's own.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/httpx/handler.h"
#include "internal/platform/httpx/header.h"
#include "internal/services/accounts/http.h"

namespace kalvento::accounts::accountstest {

// One request as the fake read it.
struct Recorded {
  std::string method;
  std::string path;
  httpx::Header header;
  std::string body;
  std::string query;  // the raw query, without "?"
};

// A scripted answer. With status 0 the fake answers as it would unscripted,
// after the delay and padded with blanks to pad_to bytes when given.
struct Scripted {
  Scripted() = default;
  Scripted(int status, std::string body, std::string content_type = "application/json",
           std::vector<std::pair<std::string, std::string>> headers = {})
      : status(status),
        body(std::move(body)),
        content_type(std::move(content_type)),
        headers(std::move(headers)) {}

  int status = 0;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};
  std::size_t pad_to = 0;

  static Scripted Json(int status, std::string body) { return Scripted(status, std::move(body)); }
  static Scripted Html(int status) {
    return Scripted(status, "<html><body>Bad gateway</body></html>", "text/html; charset=utf-8");
  }
  static Scripted Error(int status, std::string_view code) {
    return Scripted(status, R"({"error":{"code":")" + std::string(code) + R"("}})");
  }
  static Scripted Redirect(int status, std::string location) {
    return Scripted(status, "", "text/plain", {{"Location", std::move(location)}});
  }
  // A JSON text of exactly n bytes.
  static Scripted Bytes(int status, std::size_t n);
  static Scripted Padded(std::size_t n) {
    Scripted s;
    s.pad_to = n;
    return s;
  }
};

struct Answer {
  Answer() = default;
  Answer(int status, std::string body, std::string content_type = "application/json",
         std::vector<std::pair<std::string, std::string>> headers = {})
      : status(status),
        body(std::move(body)),
        content_type(std::move(content_type)),
        headers(std::move(headers)) {}

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

class FakeServer {
 public:
  // Serves handle() for every unscripted request.
  using Handle = std::function<Answer(const Recorded&)>;
  explicit FakeServer(Handle handle);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // "https://127.0.0.1:<port>"
  std::string Origin() const;
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }
  const std::string& CAPEM() const { return ca_pem_; }
  // The system's default account HTTP client, trusting this fake's CA.
  std::shared_ptr<const Doer> HTTPClient(
      std::chrono::nanoseconds timeout = std::chrono::seconds(5)) const;

  // Queues answers for a path, served in order before the fake's own.
  void Script(std::string path, Scripted answer);
  std::vector<Recorded> Requests() const;
  std::vector<Recorded> Requests(std::string_view path) const;

 private:
  void Serve(httpx::ResponseWriter& w, httpx::Request& r);

  struct State;
  Handle handle_;
  std::string ca_pem_;
  int port_ = 0;
  std::unique_ptr<State> state_;
};

}  // namespace kalvento::accounts::accountstest
