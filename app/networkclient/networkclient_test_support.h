#pragma once

// What the workstation client's tests share: a TLS listener holding a
// certificate of a fresh pairing CA, and the workstation's client of it.

#include <gtest/gtest.h>

#include <memory>

#include "app/networkclient/client.h"
#include "internal/platform/httpx/server_test_support.h"
#include "internal/platform/ossl/random.h"
#include "internal/services/bootstrap/server_tls.h"

namespace kalvento::app::networkclient::fixtures {

struct PairedServer {
  std::unique_ptr<httpx::servertest::TestServer> server;
  std::shared_ptr<Client> client;
};

// The server answers every request with `handler`.
inline PairedServer ServePaired(httpx::Handler handler) {
  PairedServer paired;
  auto listener = bootstrap::GenerateServerListener("127.0.0.1:1", "https://127.0.0.1:1",
                                                    clock::Now(), ossl::RandomBytes);
  EXPECT_TRUE(listener) << listener.error().Message();
  if (!listener) return paired;
  auto tls = listener->TLSConfig(clock::Now());
  EXPECT_TRUE(tls) << tls.error().Message();
  if (!tls) return paired;
  httpx::ServerOptions options;
  options.tls = *tls;
  options.handler = std::move(handler);
  paired.server = std::make_unique<httpx::servertest::TestServer>(std::move(options));
  startup::NetworkConnection connection;
  connection.document.origin = "https://" + paired.server->addr();
  connection.document.ca_certificate_pem = listener->ca_certificate_pem;
  connection.device_token = ossl::SecretBytes(std::string_view("device-token-0123456789abcdef"));
  connection.response_limit = 1 << 20;
  auto client = Client::New(connection, "9.1.0-test");
  EXPECT_TRUE(client) << client.error().Message();
  if (client) paired.client = *client;
  return paired;
}

}  // namespace kalvento::app::networkclient::fixtures
