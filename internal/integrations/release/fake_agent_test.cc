// The fake signature agent for the tests of this directory (no tests).

#include <stdexcept>

#include "internal/integrations/release/release_test_support.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::release::fixtures {

void Reply(httpx::ResponseWriter& w, int status, std::string_view body) {
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  errs::Discard(w.Write(body));
}

FakeAgent::FakeAgent(Answer answer, const LoopbackTLS* tls) : answer_(std::move(answer)) {
  auto listener = httpx::Listen("127.0.0.1:0");
  if (!listener) throw std::runtime_error(listener.error().Message());
  origin_ = (tls ? "https://" : "http://") + listener->Addr();
  httpx::ServerOptions options;
  options.handler = [this](httpx::ResponseWriter& w, httpx::Request& r) {
    Seen seen{r.method, r.url.path, r.header, ""};
    if (r.body) seen.body = httpx::ReadAll(*r.body).value_or("");
    {
      sync::MutexLock lock(mu_);
      last_ = seen;
    }
    answer_(w, seen);
  };
  if (tls != nullptr) {
    options.tls = httpx::TLSConfig{.certificates = {{tls->cert_pem, tls->key_pem}}};
  }
  options.io_threads = 1;
  auto server = httpx::Server::Create(std::move(options));
  if (!server) throw std::runtime_error(server.error().Message());
  server_ = *std::move(server);
  thread_ = std::jthread(
      [this, l = std::move(*listener)]() mutable { errs::Discard(server_->Serve(std::move(l))); });
}

FakeAgent::~FakeAgent() {
  errs::Discard(server_->Close());
  thread_.join();
}

}  // namespace kalvento::integrations::release::fixtures
