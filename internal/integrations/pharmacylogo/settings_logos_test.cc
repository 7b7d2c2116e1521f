#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/integrations/pharmacylogo/pharmacylogo.h"
#include "internal/integrations/pharmacylogo/pharmacylogo_test_support.h"
#include "internal/platform/httpx/httpxtest/clienttest.h"

namespace kalvento::pharmacylogo {
namespace settings_logos_test {

// The logo kept in the tenant's settings on PostgreSQL, fetched from a real
// HTTPS server.
class SettingsLogosTest : public fixtures::LogoSettingsTest {};

TEST_F(SettingsLogosTest, UnchangedURLIsNotFetchedAgain) {
  const std::string first = fixtures::RealPNG();
  png::Image other_image = png::NewImage(1, 1);
  other_image.pix = {0, 255, 0, 255};
  const std::string second = png::Encode(other_image);
  httpx::clienttest::Server server(
      {.tls = &fixtures::Certs()}, [&](const httpx::clienttest::Received& r) {
        return httpx::clienttest::Reply{httpx::clienttest::Response(
            200, {{"Content-Type", "image/png"}}, r.target == "/b.png" ? second : first)};
      });
  const imagefetch::Fetcher fetcher = fixtures::LoopbackFetcher();
  SettingsLogos settings(*repo_);
  PharmacyLogos logos(settings, settings, [&](const ctx::Context& c, std::string_view url) {
    return fetcher.Fetch(c, url);
  });

  SetLogoURL(fixtures::ServerURL(server, "/a.png"));
  ASSERT_TRUE(logos.EnsureCurrent(ctx_, pharmacy_));
  ASSERT_TRUE(logos.EnsureCurrent(ctx_, pharmacy_));
  EXPECT_EQ(server.received().size(), 1u);
  auto stored = logos.Current(ctx_, pharmacy_);
  ASSERT_TRUE(stored && *stored) << (stored ? "" : stored.error().Message());
  EXPECT_EQ((*stored)->body, first);
  EXPECT_EQ((*stored)->source_url, fixtures::ServerURL(server, "/a.png"));
  auto label = logos.LabelLogo(ctx_, pharmacy_);
  ASSERT_TRUE(label);
  EXPECT_EQ(label->width, 2);

  SetLogoURL(fixtures::ServerURL(server, "/b.png"));
  ASSERT_TRUE(logos.EnsureCurrent(ctx_, pharmacy_));
  EXPECT_EQ(server.received().size(), 2u);
  stored = logos.Current(ctx_, pharmacy_);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->body, second);
  label = logos.LabelLogo(ctx_, pharmacy_);
  ASSERT_TRUE(label);
  EXPECT_EQ(label->width, 1);
  EXPECT_EQ(label->rgb, std::string("\0\xFF\0", 3));
}

}  // namespace settings_logos_test
}  // namespace kalvento::pharmacylogo
