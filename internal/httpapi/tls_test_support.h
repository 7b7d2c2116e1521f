#pragma once

// A handler served by the API's TLS 1.3 server on 127.0.0.1 under a root of
// its own, for tests that must cross a real listener.

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "internal/httpapi/chain/server.h"
#include "internal/httpapi/httpapi_test_support.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/httpx/httpxtest/clienttest.h"

namespace kalvento::httpapi::fixtures {

inline const httpx::clienttest::Certificates& LoopbackCertificates() {
  static const auto* certs =
      new httpx::clienttest::Certificates(httpx::clienttest::MakeCertificates({"127.0.0.1"}));
  return *certs;
}

// A handler served by the API's TLS server on 127.0.0.1 until destroyed.
class TLSServed {
 public:
  explicit TLSServed(httpx::Handler handler) {
    httpx::TLSConfig config;
    config.certificates.push_back(
        {LoopbackCertificates().cert_pem, LoopbackCertificates().key_pem});
    auto listening = chain::NewTLSServer("127.0.0.1:0", std::move(handler), std::nullopt, config);
    if (!listening) {
      ADD_FAILURE() << listening.error().Message();
      return;
    }
    server_ = std::move(listening->server);
    auto [c, cancel] = ctx::WithCancel(ctx::Background());
    cancel_ = cancel;
    serving_ =
        std::async(std::launch::async, [this, c = c, l = std::move(listening->listener)]() mutable {
          return server_->Serve(c, std::move(l));
        });
    httpx::ClientOptions options;
    options.roots = *httpx::CertPool::FromPEM(LoopbackCertificates().ca_pem);
    client_ = httpx::Client(std::move(options));
  }
  ~TLSServed() {
    if (cancel_) cancel_();
    if (serving_.valid()) errs::Discard(serving_.get());
  }
  TLSServed(const TLSServed&) = delete;
  TLSServed& operator=(const TLSServed&) = delete;

  bool ok() const { return server_ != nullptr; }
  // "127.0.0.1:<port>".
  const std::string& addr() const { return server_->Addr(); }

  // One exchange; a transport failure is a test failure with status 0.
  Served Do(std::string method, std::string_view target,
            const std::vector<std::pair<std::string, std::string>>& headers,
            std::optional<std::string> body) const {
    auto request = httpx::NewClientRequest(
        method, "https://" + server_->Addr() + std::string(target), std::move(body));
    if (!request) {
      ADD_FAILURE() << request.error().Message();
      return {};
    }
    for (const auto& [name, value] : headers) request->header.Add(name, value);
    auto [c, cancel] = ctx::WithTimeout(ctx::Background(), std::chrono::seconds(30));
    auto answer = client_.Do(c, std::move(*request));
    if (!answer) {
      cancel();
      ADD_FAILURE() << answer.error().Message();
      return {};
    }
    Served s{answer->status, answer->header, ""};
    if (auto text = httpx::ReadAll(*answer->body)) s.body = std::move(*text);
    cancel();
    return s;
  }

 private:
  std::unique_ptr<chain::Server> server_;
  ctx::CancelFunc cancel_;
  std::future<errs::Result<void>> serving_;
  httpx::Client client_;
};

}  // namespace kalvento::httpapi::fixtures
