#include "internal/integrations/pharmacylogo/logo_surface.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/integrations/pharmacylogo/pharmacylogo_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/httpx/httpxtest/clienttest.h"

namespace kalvento::pharmacylogo {
namespace logo_surface_test {

using httpx::clienttest::Received;
using httpx::clienttest::Reply;
using httpx::clienttest::Response;

const clock::Instant kNow = clock::Instant(std::chrono::seconds(1'800'000'000));

// The routes' logo over the tenant's settings on PostgreSQL, fetched from a
// real HTTPS server.
class LogoSurfaceTest : public fixtures::LogoSettingsTest {
 protected:
  std::string CodeOf(const errs::Error& err) {
    auto fault = apperr::From(err);
    return fault ? std::string(fault->code().String()) : err.Message();
  }
};

TEST_F(LogoSurfaceTest, CurrentRefreshAndTheRouteFaults) {
  const std::string body = fixtures::RealPNG();
  httpx::clienttest::Server server({.tls = &fixtures::Certs()}, [&](const Received& r) {
    if (r.target != "/logo.png") return Reply{Response(404, {}, "gone")};
    return Reply{Response(200, {{"Content-Type", "image/png"}}, body)};
  });
  const imagefetch::Fetcher fetcher = fixtures::LoopbackFetcher();
  auto surface = NewLogoSurface(
      repo_, [&](const ctx::Context& c, std::string_view url) { return fetcher.Fetch(c, url); },
      [] { return kNow; });

  auto none = surface->Current(ctx_, pharmacy_);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_FALSE(*none);

  const std::string url = fixtures::ServerURL(server, "/logo.png");
  SetLogoURL(url);
  auto refreshed = surface->Refresh(ctx_, pharmacy_);
  ASSERT_TRUE(refreshed) << refreshed.error().Message();
  const domain::settings::StoredLogo want{"image/png", body, url, kNow};
  EXPECT_EQ(*refreshed, want);
  auto current = surface->Current(ctx_, pharmacy_);
  ASSERT_TRUE(current && *current);
  EXPECT_EQ(**current, want);
  // The background check does not fetch an unchanged URL again.
  ASSERT_TRUE(surface->EnsureCurrent(ctx_, pharmacy_));
  EXPECT_EQ(server.received().size(), 1u);

  SetLogoURL(fixtures::ServerURL(server, "/missing.png"));
  auto missing = surface->Refresh(ctx_, pharmacy_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(CodeOf(missing.error()), "partner.unreachable");

  // An empty URL is a required field to the refresh, and the route names
  // it; the background check has nothing to do.
  SetLogoURL(" ");
  auto empty = surface->Refresh(ctx_, pharmacy_);
  ASSERT_FALSE(empty);
  EXPECT_EQ(CodeOf(empty.error()), "validation.required");
  ASSERT_TRUE(apperr::From(empty.error())->params());
  EXPECT_EQ(std::get<std::string>(*apperr::From(empty.error())->params()->Find("field")),
            "pharmacy.logoUrl");
  EXPECT_TRUE(surface->EnsureCurrent(ctx_, pharmacy_));
  EXPECT_EQ(server.received().size(), 2u);
  // Failed refreshes leave the stored logo as it was.
  current = surface->Current(ctx_, pharmacy_);
  ASSERT_TRUE(current && *current);
  EXPECT_EQ(**current, want);
}

}  // namespace logo_surface_test
}  // namespace kalvento::pharmacylogo
