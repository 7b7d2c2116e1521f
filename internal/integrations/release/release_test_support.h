#pragma once

// The release tests' card keys (releasetest/card_keys.h) and a signature
// agent over real HTTP.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "internal/integrations/release/releasetest/card_keys.h"
#include "internal/platform/httpx/server.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::release::fixtures {

// The signature agent as a real HTTP server on 127.0.0.1 (plain or TLS); the
// answer function decides every answer and sees each request's path,
// headers and body.
class FakeAgent {
 public:
  struct Seen {
    std::string method;
    std::string path;
    httpx::Header header;
    std::string body;
  };
  using Answer = std::function<void(httpx::ResponseWriter&, const Seen&)>;

  explicit FakeAgent(Answer answer, const LoopbackTLS* tls = nullptr);
  ~FakeAgent();
  // "http://127.0.0.1:port" or "https://127.0.0.1:port".
  const std::string& origin() const { return origin_; }
  Seen last() const {
    sync::MutexLock lock(mu_);
    return last_;
  }

 private:
  Answer answer_;
  mutable sync::Mutex mu_;
  Seen last_ KV_GUARDED_BY(mu_);
  std::string origin_ KV_GUARDED_BY(mu_);
  std::unique_ptr<httpx::Server> server_ KV_GUARDED_BY(mu_);
  std::jthread thread_;
};

// Writes status and body as the agent would.
void Reply(httpx::ResponseWriter& w, int status, std::string_view body);

}  // namespace kalvento::integrations::release::fixtures
