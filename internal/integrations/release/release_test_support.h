#pragma once

// Card keys and certificates for the release tests: a card authority, leaf
// certificates with RSA or ECDSA keys issued by it or by themselves, and
// signing with those keys.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace kalvento::integrations::release::fixtures {

struct CardKey {
  // Standard base64 of the leaf certificate's DER.
  std::string chain0;
  // PEM of the private key.
  std::string key_pem;
  // PEM of the issuing authority (the leaf itself when self-signed).
  std::string ca_pem;
  std::string ca_key_pem;
};

enum class KeyType { kRSA, kEC };

// A new authority and a leaf for common_name (empty: no CN, only O) valid
// from not_before to not_after; self_signed leaves the authority out.
CardKey MakeCardKey(KeyType type, std::string_view common_name, bool self_signed = false,
                    std::chrono::sys_seconds not_before = std::chrono::sys_seconds{},
                    std::chrono::sys_seconds not_after = std::chrono::sys_seconds{});
// A leaf issued by the same authority as `issuer`.
CardKey MakeSiblingKey(const CardKey& issuer, KeyType type, std::string_view common_name);

// Standard base64 of the signature over data with the key and digest
// ("SHA256", "SHA384", "SHA512").
std::string SignBase64(const CardKey& key, std::string_view digest, std::string_view data);

// A TLS identity for 127.0.0.1 (certificate and key PEM) and its root PEM.
struct LoopbackTLS {
  std::string cert_pem;
  std::string key_pem;
  std::string root_pem;
};
LoopbackTLS MakeLoopbackTLS();

}  // namespace kalvento::integrations::release::fixtures

#include <functional>
#include <mutex>
#include <thread>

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
