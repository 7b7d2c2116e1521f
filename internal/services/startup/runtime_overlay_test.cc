/*
 * Checks the overlay at three levels: single answers of the lookup, whole configurations loaded
 * through it, and the network connection on its own. One environment that contradicts the profiles
 * feeds the first two levels, so a setting that leaks through shows up as a wrong value. The
 * profiles come from the bootstrap fixtures and are changed by small helpers, one difference at a
 * time.
 */
#include "internal/services/startup/runtime_overlay.h"

#include <gtest/gtest.h>

#include "internal/services/bootstrap/bootstrap_test_support.h"
#include "internal/services/bootstrap/errors.h"

namespace kalvento::app::startup {
namespace {

namespace bf = bootstrap::fixtures;

// An environment that tries to set everything the overlay decides.
config::Lookup OverlayTestEnvironment() {
  // Most values differ from what the overlay answers, such as sqlite against postgres, so a value
  // taken from the wrong side is noticed. KALVENTO_LOG_LEVEL is one the overlay does not claim and
  // must come through unchanged. The spaces round the bootstrap directory are there to be trimmed.
  return config::MapLookup({{"KALVENTO_TRUST_PROXY", "true"},
                            {"KALVENTO_LISTEN_ADDRESS", "0.0.0.0:9999"},
                            {"KALVENTO_PUBLIC_ORIGIN", "https://env.example"},
                            {"KALVENTO_ALLOW_NON_LOOPBACK", "true"},
                            {"KALVENTO_DEVICE_TOKEN", "env-device-token"},
                            {"KALVENTO_SCALE_PORT", "/dev/ttyUSB0"},
                            {"KALVENTO_QES_STATION", "pcsc"},
                            {"KALVENTO_PRINTING_MODE", "local"},
                            {"KALVENTO_DB_DSN", "postgres://env@db/env"},
                            {"KALVENTO_DB_DRIVER", "sqlite"},
                            {"KALVENTO_DB_APP_ROLE", "env_role"},
                            {"KALVENTO_DB_MAX_OPEN_CONNS", "5"},
                            {"KALVENTO_DEPLOYMENT", "desktop"},
                            {"KALVENTO_DEMO", "false"},
                            {"KALVENTO_SHOWCASE_MODE", "true"},
                            {"KALVENTO_PHARMACY", "ph-1"},
                            {"KALVENTO_CARRIER_DRY_RUN", "true"},
                            {"KALVENTO_SHOP_MODE", "live"},
                            {"KALVENTO_TELEMEDICINE_HOST", "tm.example"},
                            {"KALVENTO_INTERIM_X", "1"},
                            {"KALVENTO_LOG_LEVEL", "debug"},
                            {"PGHOST", "db.example"},
                            {"KALVENTO_BOOTSTRAP_DIR", " /srv/kalvento/runtime "}});
}

// The role stays server, which separates the refusals that belong to the role from the answers
// that need a listener.
bootstrap::Profile OverlayServerWithoutListener() {
  bootstrap::Profile p = bf::ServerProfile();
  p.listener.reset();
  return p;
}

// Demo is true here because the environment says "false"; with equal values the test could not
// tell which side answered.
bootstrap::Profile OverlayDemoWorkstation() {
  bootstrap::Profile p = bf::DesktopProfile();
  p.connection->demo = true;
  return p;
}

// No mode and no connection are set, so this desktop does not count as attached to a server.
bootstrap::Profile OverlayLocalDesktop() {
  bootstrap::Profile p;
  p.version = 1;
  p.role = "desktop";
  return p;
}

// Each row asks one profile for one name. The local desktop rows are the counterpart of the
// workstation rows: the same names, but the environment's values come through.
TEST(StartupRuntimeOverlayTest, LookupAnswersByRoleAndMode) {
  using Answer = std::optional<std::string>;
  // The expected origin and DSN are read from this fixture, so the rows hold whatever values it
  // carries; it must have both a listener and a postgres section.
  const bootstrap::Profile server = bf::ServerProfile();
  struct Case {
    const char* profile_name;
    bootstrap::Profile profile;
    const char* name;
    // An empty string and nullopt mean different things: a workstation's KALVENTO_DB_DSN is
    // answered with "", while its PGHOST is refused with nullopt.
    Answer want;
  };
  const Case cases[] = {
      {"server", server, "KALVENTO_TRUST_PROXY", "false"},
      {"server", server, "KALVENTO_LISTEN_ADDRESS", "127.0.0.1:8088"},
      {"server", server, "KALVENTO_PUBLIC_ORIGIN", server.listener->origin},
      {"server", server, "KALVENTO_ALLOW_NON_LOOPBACK", "false"},
      {"server", server, "KALVENTO_DEVICE_TOKEN", std::nullopt},
      {"server", server, "KALVENTO_SCALE_PORT", std::nullopt},
      {"server", server, "KALVENTO_QES_STATION", std::nullopt},
      {"server", server, "KALVENTO_PRINTING_MODE", std::nullopt},
      {"server", server, "KALVENTO_DB_DSN", server.postgres->dsn},
      {"server", server, "KALVENTO_DB_DRIVER", "postgres"},
      {"server", server, "KALVENTO_DB_APP_ROLE", std::nullopt},
      {"server", server, "KALVENTO_DEPLOYMENT", "server"},
      {"server", server, "KALVENTO_PHARMACY", "ph-1"},
      {"server", server, "PGHOST", "db.example"},
      {"server", server, "KALVENTO_LOG_LEVEL", "debug"},
      {"server without listener", OverlayServerWithoutListener(), "KALVENTO_TRUST_PROXY", "true"},
      {"server without listener", OverlayServerWithoutListener(), "KALVENTO_LISTEN_ADDRESS",
       "0.0.0.0:9999"},
      {"server without listener", OverlayServerWithoutListener(), "KALVENTO_SCALE_PORT",
       std::nullopt},
      {"workstation", OverlayDemoWorkstation(), "PGHOST", std::nullopt},
      {"workstation", OverlayDemoWorkstation(), "KALVENTO_PHARMACY", std::nullopt},
      {"workstation", OverlayDemoWorkstation(), "KALVENTO_SHOP_MODE", std::nullopt},
      {"workstation", OverlayDemoWorkstation(), "KALVENTO_TELEMEDICINE_HOST", std::nullopt},
      {"workstation", OverlayDemoWorkstation(), "KALVENTO_INTERIM_X", std::nullopt},
      {"workstation", OverlayDemoWorkstation(), "KALVENTO_CARRIER_DRY_RUN", std::nullopt},
      {"workstation", OverlayDemoWorkstation(), "KALVENTO_DEMO", "true"},
      {"workstation", OverlayDemoWorkstation(), "KALVENTO_SHOWCASE_MODE", "false"},
      {"workstation", OverlayDemoWorkstation(), "KALVENTO_DEVICE_TOKEN", std::nullopt},
      {"workstation", OverlayDemoWorkstation(), "KALVENTO_LISTEN_ADDRESS", "127.0.0.1:8088"},
      {"workstation", OverlayDemoWorkstation(), "KALVENTO_ALLOW_NON_LOOPBACK", "false"},
      {"workstation", OverlayDemoWorkstation(), "KALVENTO_DB_MAX_OPEN_CONNS", std::nullopt},
      {"workstation", OverlayDemoWorkstation(), "KALVENTO_DB_DSN", ""},
      {"workstation", OverlayDemoWorkstation(), "KALVENTO_DEPLOYMENT", "desktop"},
      {"workstation", OverlayDemoWorkstation(), "KALVENTO_SCALE_PORT", "/dev/ttyUSB0"},
      {"workstation", bf::DesktopProfile(), "KALVENTO_DEMO", "false"},
      {"local desktop", OverlayLocalDesktop(), "KALVENTO_PHARMACY", "ph-1"},
      {"local desktop", OverlayLocalDesktop(), "PGHOST", "db.example"},
      {"local desktop", OverlayLocalDesktop(), "KALVENTO_DEMO", "false"},
      {"local desktop", OverlayLocalDesktop(), "KALVENTO_LISTEN_ADDRESS", "0.0.0.0:9999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile_name) + " " + c.name);
    // The lookup is built anew for each row, so no row depends on an earlier one.
    EXPECT_EQ(RuntimeProfileLookup(OverlayTestEnvironment(), c.profile)(c.name), c.want);
  }
}

// Follows the answers through the loader into the finished configuration, where a refused setting
// appears as an empty or default value.
TEST(StartupRuntimeOverlayTest, ServerConfigurationFromItsProfile) {
  const bootstrap::Profile profile = bf::ServerProfile();
  auto cfg = ConfigFromRuntimeProfile(OverlayTestEnvironment(), bf::kMasterKey, profile);
  ASSERT_TRUE(cfg) << cfg.error().Message();
  const config::Config& inner = cfg->Inner();
  EXPECT_FALSE(inner.trust_proxy);
  // This is the loader's address; the address the server's own listener uses is checked further
  // down through ListenAddr.
  EXPECT_EQ(inner.listen_addr, "127.0.0.1:8088");
  EXPECT_FALSE(inner.allow_non_loopback);
  EXPECT_EQ(cfg->PublicOrigin(), profile.listener->origin);
  EXPECT_EQ(inner.deployment, config::kServer);
  EXPECT_EQ(inner.database.dsn, profile.postgres->dsn);
  EXPECT_TRUE(inner.database.sealed_dsn);
  EXPECT_EQ(inner.database.app_role, "");
  EXPECT_EQ(inner.master_key.view(), bf::kMasterKey);
  // The environment names /dev/ttyUSB0, but a server refuses hardware settings, so the loader sees
  // no port.
  EXPECT_EQ(inner.integrations.scale.port, "");
  EXPECT_EQ(inner.integrations.release.card_station, "");
  // Partner settings are refused only to attached workstations; a server keeps the environment's.
  EXPECT_EQ(inner.integrations.pharmacy, "ph-1");
  EXPECT_EQ(cfg->BootstrapDirectory(), "/srv/kalvento/runtime");
  ASSERT_TRUE(cfg->NativeServer());
  EXPECT_EQ(*cfg->NativeServer(), *profile.listener);
  EXPECT_EQ(cfg->ListenAddr(), profile.listener->listen_addr);
  EXPECT_FALSE(cfg->Network());
  EXPECT_FALSE(cfg->PersonalInstallation());

  bootstrap::Profile broken = profile;
  // A server without its database section must be refused as a profile, not loaded with an empty
  // DSN.
  broken.postgres.reset();
  auto refused = ConfigFromRuntimeProfile(OverlayTestEnvironment(), bf::kMasterKey, broken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), bootstrap::kErrInvalidProfile);
}

// The same environment now meets an attached workstation, whose origin, token, certificate and
// demo flag must all equal those of the profile.
TEST(StartupRuntimeOverlayTest, WorkstationTakesItsServerFromTheProfile) {
  // With its server's own CA, and without one (the forwarder then trusts
  // nothing and reaches no server).
  for (const bool with_ca : {true, false}) {
    SCOPED_TRACE(with_ca ? "with CA" : "without CA");
    bootstrap::Profile profile = OverlayDemoWorkstation();
    if (with_ca) profile.connection->ca_certificate = bf::Listener().ca_certificate_pem;
    auto cfg = ConfigFromRuntimeProfile(OverlayTestEnvironment(), bf::kMasterKey, profile);
    ASSERT_TRUE(cfg) << cfg.error().Message();
    EXPECT_TRUE(cfg->Inner().demo);
    // Empty although the environment says "ph-1", in contrast to the server test above.
    EXPECT_EQ(cfg->Inner().integrations.pharmacy, "");
    EXPECT_EQ(cfg->Inner().deployment, config::kDesktop);
    // Only a server's DSN is marked as sealed.
    EXPECT_FALSE(cfg->Inner().database.sealed_dsn);
    ASSERT_TRUE(cfg->Network());
    const NetworkConnection& network = *cfg->Network();
    EXPECT_EQ(network.document.origin, profile.connection->origin);
    EXPECT_TRUE(network.document.demo);
    EXPECT_EQ(network.document.ca_certificate_pem, profile.connection->ca_certificate);
    EXPECT_EQ(network.device_token.view(), profile.connection->device_token);
    // The limit is not part of the profile; ConfigFromRuntimeProfile supplies it.
    EXPECT_EQ(network.response_limit, kNetworkResponseLimit);
    EXPECT_FALSE(cfg->NativeServer());
  }
}

// Calls WithNetworkConnection directly, so that its own checks are tested without the profile
// validation that normally runs before it.
TEST(StartupRuntimeOverlayTest, TheNetworkConnectionIsCheckedBeforeItIsAttached) {
  // Copied out of the temporary profile; each row then spoils one value and keeps the others good.
  const bootstrap::ServerConnection good = *bf::DesktopProfile().connection;
  struct Case {
    const char* name;
    std::string origin;
    std::string token;
    std::int64_t limit;
    errs::Error want;
  };
  // The limit of 1 in the first two rows is acceptable, so they can fail only for the origin or
  // the token. The rows with 0 and -1 show that a limit must be positive.
  const Case cases[] = {
      {"plain http", "http://server.example", good.device_token, 1, bootstrap::kErrInvalidProfile},
      {"short token", good.origin, "short", 1, bootstrap::kErrInvalidProfile},
      {"no limit", good.origin, good.device_token, 0, kErrNetworkResponseLimit},
      {"negative limit", good.origin, good.device_token, -1, kErrNetworkResponseLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config inner;
    inner.deployment = config::kDesktop;
    Config cfg(std::move(inner));
    auto attached =
        cfg.WithNetworkConnection(false, c.origin, "", ossl::SecretBytes(c.token), c.limit);
    ASSERT_FALSE(attached);
    // Compared with Is, so an error that wraps the expected one also passes.
    EXPECT_TRUE(errs::Is(attached.error(), c.want)) << attached.error().Message();
    // A refused connection must leave nothing attached, not even in part.
    EXPECT_FALSE(cfg.Network());
  }
  config::Config inner;
  inner.deployment = config::kDesktop;
  Config cfg(std::move(inner));
  // The good values are accepted, which shows that the refusals above came from the spoiled ones.
  // A limit of 7, unlike the usual constant, shows that the given number is kept.
  ASSERT_TRUE(
      cfg.WithNetworkConnection(false, good.origin, "", ossl::SecretBytes(good.device_token), 7));
  EXPECT_EQ(cfg.Network()->response_limit, 7);
}

}  // namespace
}  // namespace kalvento::app::startup
