/*
 * Checks the parts of a headless start that need no database: the match of public origin and
 * listen address, the new certificate authority for each listener, the replacement of a file and
 * the refusal of a protected installation. The listener tests build their configuration in memory,
 * so a case is just an address and an origin, while the file test works in a temporary directory.
 */
#include "app/server/headless_server.h"

#include <gtest/gtest.h>

#include "app/apptest/test_support.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::app::server {
namespace {

// The origin is parsed without a check, so it must be a valid URL; nullopt leaves the setting
// unset.
startup::Config HeadlessAt(std::string listen, std::optional<std::string> origin) {
  config::Config inner;
  inner.listen_addr = std::move(listen);
  if (origin) inner.public_origin = *urlx::Parse(*origin);
  return startup::Config(std::move(inner));
}

// Each refused case departs from the matching one in a single respect.
TEST(HeadlessServerTest, PublicOriginMustBeHttpsAtTheListenAddress) {
  struct Case {
    const char* name;
    const char* listen;
    std::optional<std::string> origin;
    bool ok;
  };
  const Case cases[] = {
      {"matching", "127.0.0.1:8088", "https://127.0.0.1:8088", true},
      {"none", "127.0.0.1:8088", std::nullopt, false},
      {"http", "127.0.0.1:8088", "http://127.0.0.1:8088", false},
      {"other host", "127.0.0.1:8088", "https://localhost:8088", false},
      {"other port", "127.0.0.1:8088", "https://127.0.0.1:9000", false},
      {"no port", "127.0.0.1:8088", "https://127.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto listener = HeadlessListener(HeadlessAt(c.listen, c.origin), clock::Now());
    EXPECT_EQ(listener.has_value(), c.ok) << (listener ? "" : listener.error().Message());
    if (listener) {
      EXPECT_FALSE(listener->ca_certificate_pem.empty());
      EXPECT_TRUE(listener->TLSConfig(clock::Now()));
    } else {
      EXPECT_TRUE(listener.error().Message().starts_with(
          "app: a headless server needs KALVENTO_PUBLIC_ORIGIN=https://<listen host>:<port>"));
    }
  }
}

TEST(HeadlessServerTest, EachStartMakesAFreshAuthority) {
  const startup::Config config = HeadlessAt("127.0.0.1:8088", "https://127.0.0.1:8088");
  auto a = HeadlessListener(config, clock::Now());
  auto b = HeadlessListener(config, clock::Now());
  ASSERT_TRUE(a && b);
  // A client that trusted the CA of one start therefore needs the new file after a restart.
  EXPECT_NE(a->ca_certificate_pem, b->ca_certificate_pem);
}

TEST(HeadlessServerTest, CertificateFileIsReplacedWholeAndReadable) {
  apptest::TempDir dir;
  const std::string path = dir.Join("data/tls/ca.pem");
  // The first write also has to create data/tls, which the new directory lacks.
  ASSERT_TRUE(WriteFileAtomic(path, "first", 0644));
  ASSERT_TRUE(WriteFileAtomic(path, "second", 0644));
  EXPECT_EQ(apptest::Slurp(path), "second");
  EXPECT_EQ(apptest::ModeOf(path) & 0777, static_cast<mode_t>(0644));
  // The parent of this path is the regular file ca.pem, so creating the directory fails and the
  // file must keep its content.
  EXPECT_FALSE(WriteFileAtomic(path + "/below-a-file", "", 0644));
  EXPECT_EQ(apptest::Slurp(path), "second");
}

TEST(HeadlessServerTest, ProtectedInstallationIsRefusedBeforeAnythingStarts) {
  // The expected text does not occur in the server's own refusal, so the start already ends while
  // the configuration is being loaded.
  auto refused = RunHeadlessServer(config::MapLookup({{"KALVENTO_BOOTSTRAP_DIR", "/nowhere"}}));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("KALVENTO_KEY_PROVIDER=os"), std::string::npos);
}

}  // namespace
}  // namespace kalvento::app::server
