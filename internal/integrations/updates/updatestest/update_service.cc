/*
 * Runs a loopback HTTPS server whose handler answers from one status and body pair, shared with
 * the test's own calls under a mutex. Publishing signs a manifest, encodes it as JSON and stores
 * it through Answer, so the next manifest request receives it. Client and CheckerOptions take the
 * origin, CA and key from the same object, and the server they point at lives only as long as that
 * object.
 */
#include "internal/integrations/updates/updatestest/update_service.h"

#include <utility>

#include "internal/platform/jsonx/jsonx.h"
#include "internal/platform/netaddr/netaddr.h"
#include "internal/platform/ossl/ed25519.h"
#include "internal/platform/sync/sync.h"
#include "internal/platform/transport/transport.h"
#include "internal/protocols/updateprotocol/updateprotocol_test_support.h"

namespace kalvento::integrations::updates::updatestest {

// Kept behind a pointer so that the address captured by the handler stays fixed while the server
// runs.
struct UpdateService::State {
  mutable sync::Mutex mu;
  int status KV_GUARDED_BY(mu) = 404;
  std::string body KV_GUARDED_BY(mu) = R"({"error":"no release published"})";
  // Last: its handler reads the members above until the server is closed.
  std::unique_ptr<accounts::accountstest::FakeServer> server;
};

// seed_ is declared before key_, so it is ready when the public key is derived from it. The fixed
// seed gives each instance the same key pair.
UpdateService::UpdateService()
    : seed_(std::string(32, '\x5a')), key_(*ossl::Ed25519PublicKey(seed_)), state_(new State) {
  state_->server =
      std::make_unique<accounts::accountstest::FakeServer>([s = state_.get()](const Recorded& r) {
        // Other paths are answered before the lock is taken and do not depend on what was
        // published.
        if (!r.path.ends_with(kManifestPath)) {
          return accounts::accountstest::Answer(404, R"({"error":"not found"})");
        }
        sync::MutexLock lock(s->mu);
        return accounts::accountstest::Answer(s->status, s->body);
      });
}

UpdateService::~UpdateService() { state_->server.reset(); }

std::string UpdateService::Origin() const { return state_->server->Origin(); }

std::shared_ptr<const httpx::RoundTripper> UpdateService::Client() const {
  transport::ReachableFunc loopback = [](const netaddr::Addr& ip) {
    return ip.Unmap() == netaddr::Addr::From4({127, 0, 0, 1});
  };
  return std::make_shared<transport::Transport>(transport::Transport::New(
      nullptr, std::move(loopback), *httpx::CertPool::FromPEM(state_->server->CAPEM())));
}

Options UpdateService::CheckerOptions() const {
  Options o;
  o.base_url = Origin();
  o.key = key_;
  o.client = Client();
  o.running = "1.3.0";
  o.platform = updateprotocol::Platform{"linux-amd64"};
  o.channel = updateprotocol::Channel{"stable"};
  return o;
}

void UpdateService::Publish(const updateprotocol::Manifest& manifest) {
  PublishSigned(SignWith(seed_, manifest));
}

void UpdateService::PublishSigned(const updateprotocol::SignedManifest& signed_manifest) {
  Answer(200, *jsonx::Encode(signed_manifest));
}

void UpdateService::Answer(int status, std::string body) {
  // Status and body change under one lock, so a request cannot get the new status with the old
  // body.
  sync::MutexLock lock(state_->mu);
  state_->status = status;
  state_->body = std::move(body);
}

std::string UpdateService::Body() const {
  // The returned copy is made before the guard is released.
  sync::MutexLock lock(state_->mu);
  return state_->body;
}

// Uses no instance state, so a test can sign with a different seed and hand the result to
// PublishSigned.
updateprotocol::SignedManifest UpdateService::SignWith(const ossl::SecretBytes& seed,
                                                       const updateprotocol::Manifest& manifest) {
  return updateprotocol::fixtures::Sign(seed, manifest);
}

updateprotocol::Manifest UpdateService::Release(std::int64_t number, std::string version) {
  // Only min_version departs from the shared sample; the other fields stay as the fixture sets
  // them.
  updateprotocol::Manifest m = updateprotocol::fixtures::SampleManifest(number, std::move(version));
  m.min_version = "";
  return m;
}

std::vector<Recorded> UpdateService::Requests() const { return state_->server->Requests(); }

}  // namespace kalvento::integrations::updates::updatestest
