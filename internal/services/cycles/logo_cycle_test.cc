#include "internal/services/cycles/logo_cycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "internal/integrations/pharmacylogo/logo_surface.h"
#include "internal/integrations/pharmacylogo/pharmacylogo_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/httpx/httpxtest/clienttest.h"

namespace kalvento::cycles {
namespace logo_cycle_test {

namespace fixtures = ::kalvento::pharmacylogo::fixtures;

const tenant::ID& Nord() {
  static const tenant::ID* id = new tenant::ID(tenant::MustParse("nord"));
  return *id;
}

// A keeper of the logo, recording for whom it kept it. It serves no logo
// route: the cycle asks only the keeper it is given.
class Keeping final : public ::kalvento::pharmacylogo::LogoKeeper {
 public:
  errs::Result<void> EnsureCurrent(const ctx::Context&, const tenant::ID& tenant) override {
    kept.push_back(tenant.String());
    return {};
  }
  std::vector<std::string> kept;
};

std::shared_ptr<const app::installation::InstallationPharmacies> Configured(const tenant::ID& t) {
  return std::make_shared<app::installation::InstallationPharmacies>(t, false, nullptr);
}

TEST(LogoCycleTest, OptionsAreAnchoredMinutelyPasses) {
  auto logos = std::make_shared<Keeping>();
  const LogoCycleSources sources{.pharmacies = Configured(Nord())};
  auto o = PharmacyLogoCycleOptions(sources, logx::Default(), logos);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->interval, std::chrono::seconds(60));
  EXPECT_FALSE(o->interval_for);
  EXPECT_EQ(o->timeout, std::chrono::seconds(15));
  EXPECT_TRUE(o->start_to_start);
  EXPECT_FALSE(o->start_immediately);
  EXPECT_TRUE(o->log.has_value());
  auto pharmacies = o->pharmacies(ctx::Background());
  ASSERT_TRUE(pharmacies);
  EXPECT_EQ(*pharmacies, std::vector<tenant::ID>{Nord()});
  ASSERT_TRUE(o->refresh(ctx::Background(), Nord()));
  EXPECT_EQ(logos->kept, std::vector<std::string>{"nord"});
  EXPECT_NE(BuildPharmacyLogoCycle(sources, logx::Default(), logos), nullptr);
}

TEST(LogoCycleTest, WhenThereIsNoLogoCycle) {
  auto keeping = std::make_shared<Keeping>();
  struct Case {
    const char* name;
    LogoCycleSources sources;
    std::shared_ptr<::kalvento::pharmacylogo::LogoKeeper> logos;
  };
  const Case cases[] = {
      {"no keeper", {.pharmacies = Configured(Nord())}, nullptr},
      {"a demonstration", {.demo = true, .pharmacies = Configured(Nord())}, keeping},
      {"no installation pharmacy",
       {.pharmacies = std::make_shared<app::installation::InstallationPharmacies>()},
       keeping},
      {"no integrations", {}, keeping},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(PharmacyLogoCycleOptions(c.sources, logx::Default(), c.logos));
    EXPECT_EQ(BuildPharmacyLogoCycle(c.sources, logx::Default(), c.logos), nullptr);
  }
}

TEST(LogoCycleTest, AnUnboundInstallationHasNoPharmacyToVisit) {
  const errs::Error broken = errs::New("setup: unreadable");
  struct Case {
    const char* name;
    errs::Error resolve_error;
    bool ok;
  };
  const Case cases[] = {
      {"not yet bound", {}, true},
      {"record unreadable", broken, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto installation = std::make_shared<app::installation::InstallationPharmacies>(
        tenant::ID(), false, [&](const ctx::Context&) -> errs::Result<std::optional<tenant::ID>> {
          if (c.resolve_error) return errs::Fail(c.resolve_error);
          return std::nullopt;
        });
    auto o = PharmacyLogoCycleOptions({.pharmacies = installation}, logx::Default(),
                                      std::make_shared<Keeping>());
    ASSERT_TRUE(o);
    auto pharmacies = o->pharmacies(ctx::Background());
    ASSERT_EQ(static_cast<bool>(pharmacies), c.ok);
    if (c.ok) {
      EXPECT_TRUE(pharmacies->empty());
    } else {
      EXPECT_TRUE(errs::Is(pharmacies.error(), broken));
    }
  }
}

TEST(LogoCycleTest, ThePassReadsUnderTheServersDataGate) {
  auto logos = std::make_shared<Keeping>();
  auto gate = std::make_shared<servermanagement::DataGate>();
  auto o = PharmacyLogoCycleOptions({.pharmacies = Configured(Nord()), .gate = gate},
                                    logx::Default(), logos);
  ASSERT_TRUE(o);
  {
    // While a writer holds the gate the pass waits; its end is the pass's.
    auto writer = servermanagement::Acquire(gate.get(), ctx::Background());
    ASSERT_TRUE(writer);
    const servermanagement::GateHold held(*std::move(writer));
    auto [c, cancel] = ctx::WithCancel(ctx::Background());
    cancel();
    auto waited = o->refresh(c, Nord());
    ASSERT_FALSE(waited);
    EXPECT_TRUE(errs::Is(waited.error(), ctx::kCanceled));
    EXPECT_TRUE(logos->kept.empty());
  }
  ASSERT_TRUE(o->refresh(ctx::Background(), Nord()));
  EXPECT_EQ(logos->kept.size(), 1u);
  // The pass gave the gate back.
  auto writer = servermanagement::Acquire(gate.get(), ctx::Background());
  ASSERT_TRUE(writer);
  (*writer)();
}

TEST(LogoCycleTest, TheServersMasterDataKeepTheirOwnLogo) {
  auto logos = std::make_shared<Keeping>();
  std::atomic<int> listed = 0;
  // Master data without a store answer internal.unavailable: enough to see
  // whose pass runs.
  std::shared_ptr<servermanagement::Pharmacy> master =
      servermanagement::NewPharmacy(nullptr, nullptr, nullptr, nullptr);
  const LogoCycleSources sources{
      .master_data = master,
      .data_pharmacies = [&](const ctx::Context&) -> errs::Result<std::vector<tenant::ID>> {
        ++listed;
        return std::vector<tenant::ID>{tenant::MustParse("sued")};
      },
      .pharmacies = Configured(Nord())};
  auto o = PharmacyLogoCycleOptions(sources, logx::Default(), logos);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->interval, std::chrono::seconds(60));
  EXPECT_TRUE(o->start_to_start);
  auto pharmacies = o->pharmacies(ctx::Background());
  ASSERT_TRUE(pharmacies);
  EXPECT_EQ(*pharmacies, std::vector<tenant::ID>{tenant::MustParse("sued")});
  EXPECT_EQ(listed.load(), 1);
  auto pass = o->refresh(ctx::Background(), tenant::MustParse("sued"));
  ASSERT_FALSE(pass);
  auto fault = apperr::From(pass.error());
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->code().String(), "internal.unavailable");
  EXPECT_TRUE(logos->kept.empty());
}

// One pass of the built cycle over the settings on PostgreSQL fetches the
// configured logo from a real HTTPS server, and the next leaves it be.
class LogoCyclePassTest : public fixtures::LogoSettingsTest {};

TEST_F(LogoCyclePassTest, APassFetchesOnceAndKeepsIt) {
  const std::string body = fixtures::RealPNG();
  httpx::clienttest::Server server(
      {.tls = &fixtures::Certs()}, [&](const httpx::clienttest::Received&) {
        return httpx::clienttest::Reply{
            httpx::clienttest::Response(200, {{"Content-Type", "image/png"}}, body)};
      });
  const std::string url = fixtures::ServerURL(server, "/logo.png");
  SetLogoURL(url);
  const imagefetch::Fetcher fetcher = fixtures::LoopbackFetcher();
  std::shared_ptr<kalvento::pharmacylogo::LogoSurface> surface =
      ::kalvento::pharmacylogo::NewLogoSurface(
          repo_, [&](const ctx::Context& c, std::string_view u) { return fetcher.Fetch(c, u); });
  auto cycle = BuildPharmacyLogoCycle(
      {.pharmacies = Configured(Nord()), .gate = std::make_shared<servermanagement::DataGate>()},
      logx::Default(), surface);
  ASSERT_NE(cycle, nullptr);
  ASSERT_TRUE(cycle->Once(ctx_));
  ASSERT_TRUE(cycle->Once(ctx_));
  EXPECT_EQ(server.received().size(), 1u);
  auto stored = surface->Current(ctx_, Nord());
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->body, body);
  EXPECT_EQ((*stored)->source_url, url);
}

}  // namespace logo_cycle_test
}  // namespace kalvento::cycles
