#pragma once

// A fake update service for tests: an HTTPS server on 127.0.0.1 that answers
// every request for the manifest path (under any prefix) with the manifest
// it was last given, signed with its own Ed25519 test key, and records every
// request. Checkers built from Options() trust its certificate authority and
// its key.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/integrations/updates/updates.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/ossl/secret.h"
#include "internal/protocols/updateprotocol/manifest.h"
#include "internal/services/accounts/accountstest/fake_server.h"

namespace kalvento::integrations::updates::updatestest {

using Recorded = accounts::accountstest::Recorded;

class UpdateService {
 public:
  // Serves 404 until something is published.
  UpdateService();
  ~UpdateService();
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  // "https://127.0.0.1:<port>"
  std::string Origin() const;
  // The raw public key that verifies what Publish serves.
  const std::string& Key() const { return key_; }
  // The guarded transport, trusting this service's CA and allowed to reach
  // 127.0.0.1.
  std::shared_ptr<const httpx::RoundTripper> Client() const;
  // A checker's options against this service: its origin, key and client,
  // running "1.3.0" on "linux-amd64", channel "stable", no token.
  Options CheckerOptions() const;

  // The manifest signed with this service's key, answered with 200.
  void Publish(const updateprotocol::Manifest& manifest);
  // A signed manifest exactly as given (another key, a bad signature).
  void PublishSigned(const updateprotocol::SignedManifest& signed_manifest);
  // Any answer: a status and a body (an error page, bytes cut short).
  void Answer(int status, std::string body);
  // The body currently served.
  std::string Body() const;

  // The signed manifest under another key than Key().
  static updateprotocol::SignedManifest SignWith(const ossl::SecretBytes& seed,
                                                 const updateprotocol::Manifest& manifest);
  // A valid manifest of the given number and version for Options()'s
  // platform and channel.
  static updateprotocol::Manifest Release(std::int64_t number, std::string version);

  std::vector<Recorded> Requests() const;

 private:
  struct State;
  ossl::SecretBytes seed_;
  std::string key_;
  std::unique_ptr<State> state_;
};

}  // namespace kalvento::integrations::updates::updatestest
