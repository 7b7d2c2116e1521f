// The server's TLS material served by a real listener on 127.0.0.1 and
// probed with the openssl and curl tools.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "internal/platform/httpx/server.h"
#include "internal/platform/httpx/server_test_support.h"
#include "internal/services/bootstrap/bootstrap_test_support.h"
#include "internal/services/bootstrap/server_tls.h"

namespace kalvento::bootstrap {
namespace {

using httpx::servertest::RunCommand;
using httpx::servertest::TestServer;

std::size_t Count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

class ServedListener : public ::testing::Test {
 protected:
  void Serve(const ServerListener& listener) {
    auto config = listener.TLSConfig(clock::Now());
    ASSERT_TRUE(config.has_value());
    httpx::ServerOptions options;
    options.tls = std::move(*config);
    options.handler = [](httpx::ResponseWriter& w, httpx::Request&) {
      errs::Discard(w.Write("served"));
    };
    server_ = std::make_unique<TestServer>(std::move(options));
    std::ofstream(dir_.File("ca.pem")) << listener.ca_certificate_pem;
  }
  std::string Port() const { return std::to_string(server_->port()); }
  std::string CA() const { return dir_.File("ca.pem"); }

  httpx::servertest::TempDir dir_;
  std::unique_ptr<TestServer> server_;
};

TEST_F(ServedListener, ServesTLS13WithTheLeafAlone) {
  Serve(fixtures::Listener("https://127.0.0.1:17483", clock::Now()));
  const auto tls13 = RunCommand("openssl s_client -connect 127.0.0.1:" + Port() +
                                " -tls1_3 -showcerts -CAfile " + CA() + " </dev/null");
  EXPECT_EQ(tls13.exit_code, 0) << tls13.output;
  EXPECT_EQ(Count(tls13.output, "-----BEGIN CERTIFICATE-----"), 1u) << tls13.output;
  EXPECT_NE(tls13.output.find("Verify return code: 0 (ok)"), std::string::npos) << tls13.output;
  EXPECT_NE(tls13.output.find("CN = Kalvento server"), std::string::npos);

  const auto tls12 =
      RunCommand("openssl s_client -connect 127.0.0.1:" + Port() + " -tls1_2 </dev/null");
  EXPECT_NE(tls12.exit_code, 0) << tls12.output;

  // The CA alone verifies the origin's IP address.
  const auto curl = RunCommand("curl -sS --cacert " + CA() + " https://127.0.0.1:" + Port() + "/");
  EXPECT_EQ(curl.exit_code, 0) << curl.output;
  EXPECT_EQ(curl.output, "served");
  // Under a name the leaf was not issued for, verification fails.
  const auto other = RunCommand("curl -sS --cacert " + CA() + " --resolve localhost:" + Port() +
                                ":127.0.0.1 https://localhost:" + Port() + "/");
  EXPECT_NE(other.exit_code, 0) << other.output;
}

TEST_F(ServedListener, ADNSOriginVerifiesByName) {
  Serve(fixtures::Listener("https://kalvento.pharmacy.lan:17483", clock::Now()));
  const auto curl =
      RunCommand("curl -sS --cacert " + CA() + " --resolve kalvento.pharmacy.lan:" + Port() +
                 ":127.0.0.1 https://kalvento.pharmacy.lan:" + Port() + "/");
  EXPECT_EQ(curl.exit_code, 0) << curl.output;
  EXPECT_EQ(curl.output, "served");
  // Without the CA as root the system's roots do not know it.
  const auto untrusted = RunCommand("curl -sS --resolve kalvento.pharmacy.lan:" + Port() +
                                    ":127.0.0.1 https://kalvento.pharmacy.lan:" + Port() + "/");
  EXPECT_NE(untrusted.exit_code, 0) << untrusted.output;
}

}  // namespace
}  // namespace kalvento::bootstrap
