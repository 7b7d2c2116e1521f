#pragma once

// What the logo tests share: a logo server's certificates and a fetcher that
// may reach it on 127.0.0.1, a small real PNG, and the tenant's settings on
// PostgreSQL with the logo URL.

#include <memory>
#include <string>

#include "internal/platform/httpx/httpxtest/clienttest.h"
#include "internal/platform/imagefetch/imagefetch.h"
#include "internal/platform/netaddr/netaddr.h"
#include "internal/platform/png/png.h"
#include "internal/platform/transport/transport.h"
#include "internal/repository/settings/repository.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::pharmacylogo::fixtures {

inline const httpx::clienttest::Certificates& Certs() {
  static const auto* certs =
      new httpx::clienttest::Certificates(httpx::clienttest::MakeCertificates({"127.0.0.1"}));
  return *certs;
}

// The test server on 127.0.0.1 stands in for a public host.
inline imagefetch::Fetcher LoopbackFetcher() {
  const netaddr::Addr loopback = netaddr::Parse("127.0.0.1").first;
  return imagefetch::Fetcher(transport::Transport::New(
      nullptr, [loopback](const netaddr::Addr& ip) { return ip == loopback; },
      *httpx::CertPool::FromPEM(Certs().ca_pem)));
}

inline std::string ServerURL(const httpx::clienttest::Server& server, const std::string& path) {
  return "https://127.0.0.1:" + std::to_string(server.port()) + path;
}

// 2 x 1: opaque red, then half-transparent blue.
inline std::string RealPNG() {
  png::Image image = png::NewImage(2, 1);
  image.pix = {255, 0, 0, 255, 0, 0, 255, 128};
  return png::Encode(image);
}

// The settings of the pharmacy "nord" on PostgreSQL.
class LogoSettingsTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    repo_ = std::make_shared<repository::settings::Repository>(*st_);
  }

  void SetLogoURL(const std::string& url) {
    PutRaw(pharmacy_, store::ParseCollection("settings").value(), "settings",
           R"({"pharmacy":{"name":"Nord","logoUrl":")" + url + R"("}})");
  }

  const tenant::ID pharmacy_ = tenant::MustParse("nord");
  std::shared_ptr<repository::settings::Repository> repo_;
};

}  // namespace kalvento::pharmacylogo::fixtures
