#include "internal/kernel/config/config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "internal/kernel/config/config_test_support.h"
#include "internal/kernel/config/paths.h"

namespace kalvento::config {
namespace {

using testing::Desktop;
using testing::LoadFailure;
using testing::OnlyProblem;
using testing::Vars;

constexpr std::string_view kHexKey =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kToken(40, 'k');

TEST(LoadTest, DevelopmentDesktopDefaults) {
  auto loaded = Load(MapLookup(Desktop()));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  const Config& c = *loaded;
  EXPECT_EQ(c.env, kDevelopment);
  EXPECT_EQ(c.deployment, kDesktop);
  EXPECT_EQ(c.listen_addr, "127.0.0.1:8088");
  ASSERT_TRUE(c.public_origin.has_value());
  EXPECT_EQ(c.public_origin->String(), "http://127.0.0.1:8088");
  EXPECT_EQ(c.sync_base_url, DefaultSyncBaseURL(kDevelopment));
  EXPECT_EQ(c.account_base_url, "");
  EXPECT_EQ(c.database.dsn, "");
  EXPECT_EQ(c.database.max_open_conns, 10);
  EXPECT_EQ(c.session_idle_timeout, std::chrono::minutes(15));
  EXPECT_EQ(c.log_level, kLogInfo);
  EXPECT_EQ(c.master_key.size(), 32u);
  EXPECT_TRUE(c.master_key_ephemeral);
  EXPECT_EQ(c.MasterKeyFile(), "");
  EXPECT_FALSE(c.allow_non_loopback);
  EXPECT_TRUE(c.device_token.empty());
  EXPECT_FALSE(c.demo);
  EXPECT_FALSE(c.showcase_mode);
  EXPECT_EQ(c.integrations.scale.mode, "");
  EXPECT_EQ(c.data_dir, "/var/lib/kalvento");
  // Two loads draw two different development keys.
  EXPECT_NE(Load(MapLookup(Desktop()))->master_key.view(), c.master_key.view());
}

TEST(LoadTest, NothingSetOnAServerNeedsADatabase) {
  EXPECT_EQ(OnlyProblem({}),
            "KALVENTO_DB_DSN: required when KALVENTO_DB_DRIVER=postgres, unless the standard "
            "PGHOST/PGUSER/PGDATABASE variables are set");
  // An absent lookup reads like an empty one.
  auto absent = Load(Lookup());
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().Message(), LoadFailure({}));
}

TEST(LoadTest, ProductionServerReportsEveryProblemInLoadOrder) {
  EXPECT_EQ(LoadFailure({{"KALVENTO_ENV", "production"}}),
            "configuration is invalid (5 problems):\n"
            "  - KALVENTO_LISTEN_ADDRESS: \"0.0.0.0:8088\" is not loopback; set "
            "KALVENTO_ALLOW_NON_LOOPBACK=true if this pharmacy really must be reachable from the "
            "network, and KALVENTO_DEVICE_TOKEN with it\n"
            "  - KALVENTO_DEVICE_TOKEN: no token is set, and a network bind needs one in front of "
            "the device routes\n"
            "  - KALVENTO_PUBLIC_ORIGIN: must be set in production; it decides cookie flags and "
            "the same-origin check\n"
            "  - KALVENTO_DB_DSN: required when KALVENTO_DB_DRIVER=postgres, unless the standard "
            "PGHOST/PGUSER/PGDATABASE variables are set\n"
            "  - KALVENTO_MASTER_KEY: required in production: without it every restart would "
            "generate a new key and orphan all stored data");

  // Bad values fall back to their defaults, so later steps still report.
  EXPECT_EQ(LoadFailure({{"KALVENTO_ENV", "staging"},
                         {"KALVENTO_DEPLOYMENT", "Desktop"},
                         {"KALVENTO_LISTEN_ADDRESS", "localhost:0"},
                         {"KALVENTO_LOG_LEVEL", "loud"},
                         {"KALVENTO_DB_DSN", "postgres://u@db/x"},
                         {"KALVENTO_DB_MAX_OPEN_CONNS", "0"},
                         {"KALVENTO_MASTER_KEY", "short"},
                         {"KALVENTO_SESSION_IDLE_TIMEOUT", "15"},
                         {"KALVENTO_SCALE_BAUD", "fast"},
                         {"KALVENTO_CARRIER_DRY_RUN", "yes"}}),
            "configuration is invalid (9 problems):\n"
            "  - KALVENTO_ENV: unknown environment \"staging\" (want development or production)\n"
            "  - KALVENTO_DEPLOYMENT: unknown value \"Desktop\"; expected \"server\" or "
            "\"desktop\"\n"
            "  - KALVENTO_LISTEN_ADDRESS: port \"0\" is not in 1..65535\n"
            "  - KALVENTO_LOG_LEVEL: unknown level \"loud\" (want debug, info, warn or error)\n"
            "  - KALVENTO_DB_MAX_OPEN_CONNS: not a positive integer: \"0\"\n"
            "  - KALVENTO_MASTER_KEY: is 5 characters long; expected 64 hex characters or 44 "
            "base64 characters (32 bytes)\n"
            "  - KALVENTO_SESSION_IDLE_TIMEOUT: not a duration such as \"15m\" or \"90s\": "
            "\"15\"\n"
            "  - KALVENTO_CARRIER_DRY_RUN: not a switch: \"yes\" (want true or false)\n"
            "  - KALVENTO_SCALE_BAUD: not a whole number: \"fast\"");
}

TEST(LoadTest, CompleteProductionServer) {
  auto loaded = Load(MapLookup({{"KALVENTO_ENV", "Production"},
                                {"KALVENTO_LISTEN_ADDRESS", "0.0.0.0:8443"},
                                {"KALVENTO_ALLOW_NON_LOOPBACK", "true"},
                                {"KALVENTO_DEVICE_TOKEN", "  " + kToken + " "},
                                {"KALVENTO_PUBLIC_ORIGIN", "https://apotheke.example/"},
                                {"KALVENTO_DB_DSN", "postgres://app:geheim@db:5432/kalvento"},
                                {"KALVENTO_MASTER_KEY", std::string(kHexKey)},
                                {"KALVENTO_DB_APP_ROLE", "kalvento_app"}}));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  EXPECT_TRUE(loaded->env.IsProduction());
  EXPECT_EQ(loaded->deployment, kServer);
  EXPECT_TRUE(loaded->allow_non_loopback);
  EXPECT_EQ(loaded->device_token.view(), kToken);
  EXPECT_EQ(loaded->sync_base_url, DefaultSyncBaseURL(kProduction));
  EXPECT_NE(DefaultSyncBaseURL(kProduction), DefaultSyncBaseURL(kDevelopment));
  EXPECT_EQ(loaded->database.app_role, "kalvento_app");
  EXPECT_FALSE(loaded->master_key_ephemeral);
  EXPECT_EQ(loaded->master_key.view(),
            std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff"
                        "\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff",
                        32));
  EXPECT_EQ(loaded->String(),
            "env=production listen=0.0.0.0:8443 origin=https://apotheke.example/ "
            "sync=" +
                DefaultSyncBaseURL(kProduction) +
                " dataDir=/var/lib/kalvento db=postgres(postgres://app:%2A%2A%2A%2A@db:5432/"
                "kalvento, maxOpen=10) masterKey=configured idleTimeout=15m0s logLevel=INFO");
}

TEST(LoadTest, EnvironmentDeploymentAndLogLevelWords) {
  struct Case {
    std::string name;
    Vars vars;
    std::string problem;  // "" when it loads
    std::int64_t level = kLogInfo;
  };
  const Case cases[] = {
      {"dev", Desktop({{"KALVENTO_ENV", " dev "}}), ""},
      {"desktop padded", {{"KALVENTO_DEPLOYMENT", " desktop "}}, ""},
      {"blank deployment is a server",
       {{"KALVENTO_DEPLOYMENT", " "}},
       "KALVENTO_DB_DSN: required when KALVENTO_DB_DRIVER=postgres, unless the standard "
       "PGHOST/PGUSER/PGDATABASE variables are set"},
      {"deployment keeps its blanks in the message",
       {{"KALVENTO_DEPLOYMENT", " laptop"}, {"KALVENTO_DB_DSN", "postgres://u@h/d"}},
       "KALVENTO_DEPLOYMENT: unknown value \" laptop\"; expected \"server\" or \"desktop\""},
      {"environment lower-cased in the message", Desktop({{"KALVENTO_ENV", " Test "}}),
       "KALVENTO_ENV: unknown environment \"test\" (want development or production)"},
      {"debug", Desktop({{"KALVENTO_LOG_LEVEL", "DEBUG"}}), "", kLogDebug},
      {"warning", Desktop({{"KALVENTO_LOG_LEVEL", "Warning"}}), "", kLogWarn},
      {"error", Desktop({{"KALVENTO_LOG_LEVEL", "error"}}), "", kLogError},
      {"blank level is info", Desktop({{"KALVENTO_LOG_LEVEL", ""}}), "", kLogInfo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = Load(MapLookup(c.vars));
    if (c.problem.empty()) {
      ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
      EXPECT_EQ(loaded->log_level, c.level);
    } else {
      EXPECT_EQ(OnlyProblem(c.vars), c.problem);
    }
  }
}

TEST(LoadTest, ServiceOrigins) {
  struct Case {
    std::string name;
    std::string var;
    std::string value;
    std::string problem;      // "" when accepted
    std::string stored = "";  // the field's value when accepted
  };
  const Case cases[] = {
      {"sync trailing slash", "KALVENTO_SYNC_URL", "https://sync.example/", "",
       "https://sync.example"},
      {"sync query", "KALVENTO_SYNC_URL", "https://sync.example?a=1",
       "must be an origin without a path, query or fragment, got \"https://sync.example?a=1\""},
      {"sync fragment", "KALVENTO_SYNC_URL", "https://sync.example#f",
       "must be an origin without a path, query or fragment, got \"https://sync.example#f\""},
      {"sync bare question mark", "KALVENTO_SYNC_URL", "https://sync.example?",
       "must be an origin without a path, query or fragment, got \"https://sync.example?\""},
      {"sync bare hash", "KALVENTO_SYNC_URL", "https://sync.example/#",
       "must be an origin without a path, query or fragment, got \"https://sync.example/#\""},
      {"sync path", "KALVENTO_SYNC_URL", "https://sync.example/v1",
       "must be an origin without a path, query or fragment, got \"https://sync.example/v1\""},
      {"sync credentials", "KALVENTO_SYNC_URL", "https://a:b@sync.example",
       "must not carry credentials"},
      {"sync http", "KALVENTO_SYNC_URL", "http://sync.example", "must be https, got \"http\""},
      {"sync upper-case scheme", "KALVENTO_SYNC_URL", "HTTPS://sync.example", "",
       "HTTPS://sync.example"},
      {"sync relative", "KALVENTO_SYNC_URL", "sync.example",
       "not an absolute URL: \"sync.example\""},
      {"account query accepted", "KALVENTO_ACCOUNT_URL", "https://id.example/?x=1", "",
       "https://id.example/?x=1"},
      {"account trailing slash", "KALVENTO_ACCOUNT_URL", " https://id.example/ ", "",
       "https://id.example"},
      {"account path", "KALVENTO_ACCOUNT_URL", "https://id.example/login",
       "must be an origin without a path, got \"https://id.example/login\""},
      {"account http", "KALVENTO_ACCOUNT_URL", "http://id.example", "must be https, got \"http\""},
      {"account no host", "KALVENTO_ACCOUNT_URL", "https:///x",
       "not an absolute URL: \"https:///x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Vars vars = Desktop({{c.var, c.value}});
    if (c.problem.empty()) {
      auto loaded = Load(MapLookup(vars));
      ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
      EXPECT_EQ(c.var == "KALVENTO_SYNC_URL" ? loaded->sync_base_url : loaded->account_base_url,
                c.stored);
    } else {
      EXPECT_EQ(OnlyProblem(vars), c.var + ": " + c.problem);
    }
  }
}

TEST(LoadTest, ListenAddressAndPublicOrigin) {
  struct Case {
    std::string name;
    Vars vars;
    std::string problem;  // "" when it loads
    std::string listen = "";
    std::string origin = "";
  };
  const Case cases[] = {
      {"ipv6 loopback", Desktop({{"KALVENTO_LISTEN_ADDRESS", "[::1]:9000"}}), "", "[::1]:9000",
       "http://[::1]:9000"},
      {"localhost", Desktop({{"KALVENTO_LISTEN_ADDRESS", "localhost:9000"}}), "", "localhost:9000",
       "http://localhost:9000"},
      {"LOCALHOST refused", Desktop({{"KALVENTO_LISTEN_ADDRESS", "LOCALHOST:8088"}}),
       "KALVENTO_LISTEN_ADDRESS: host \"LOCALHOST\" is neither an IP address nor localhost"},
      {"host name refused", Desktop({{"KALVENTO_LISTEN_ADDRESS", "apotheke.local:8088"}}),
       "KALVENTO_LISTEN_ADDRESS: host \"apotheke.local\" is neither an IP address nor localhost"},
      {"no port", Desktop({{"KALVENTO_LISTEN_ADDRESS", "127.0.0.1"}}),
       "KALVENTO_LISTEN_ADDRESS: not a host:port address: \"127.0.0.1\""},
      {"bare ipv6", Desktop({{"KALVENTO_LISTEN_ADDRESS", "::1:80"}}),
       "KALVENTO_LISTEN_ADDRESS: not a host:port address: \"::1:80\""},
      {"port too big", Desktop({{"KALVENTO_LISTEN_ADDRESS", "127.0.0.1:65536"}}),
       "KALVENTO_LISTEN_ADDRESS: port \"65536\" is not in 1..65535"},
      {"port not a number", Desktop({{"KALVENTO_LISTEN_ADDRESS", "127.0.0.1:http"}}),
       "KALVENTO_LISTEN_ADDRESS: port \"http\" is not in 1..65535"},
      {"port with a plus sign", Desktop({{"KALVENTO_LISTEN_ADDRESS", "127.0.0.1:+80"}}),
       "KALVENTO_LISTEN_ADDRESS: port \"+80\" is not in 1..65535"},
      {"port with a minus sign", Desktop({{"KALVENTO_LISTEN_ADDRESS", "127.0.0.1:-80"}}),
       "KALVENTO_LISTEN_ADDRESS: port \"-80\" is not in 1..65535"},
      {"port with a blank", Desktop({{"KALVENTO_LISTEN_ADDRESS", "127.0.0.1: 80"}}),
       "KALVENTO_LISTEN_ADDRESS: port \" 80\" is not in 1..65535"},
      {"port with leading zeros", Desktop({{"KALVENTO_LISTEN_ADDRESS", "127.0.0.1:0080"}}), "",
       "127.0.0.1:0080", "http://127.0.0.1:0080"},
      {"origin on loopback range", Desktop({{"KALVENTO_PUBLIC_ORIGIN", "http://127.1.2.3:8088"}}),
       "", "127.0.0.1:8088", "http://127.1.2.3:8088"},
      {"https keeps its path", Desktop({{"KALVENTO_PUBLIC_ORIGIN", " https://host/path "}}), "",
       "127.0.0.1:8088", "https://host/path"},
      {"plain http on the network", Desktop({{"KALVENTO_PUBLIC_ORIGIN", "http://192.168.1.5 "}}),
       "KALVENTO_PUBLIC_ORIGIN: plain HTTP is only allowed for loopback, got \"http://192.168.1.5 "
       "\""},
      {"ftp", Desktop({{"KALVENTO_PUBLIC_ORIGIN", "ftp://host"}}),
       "KALVENTO_PUBLIC_ORIGIN: scheme \"ftp\" is neither http nor https"},
      {"origin without host", Desktop({{"KALVENTO_PUBLIC_ORIGIN", "apotheke"}}),
       "KALVENTO_PUBLIC_ORIGIN: not an absolute URL: \"apotheke\""},
      {"production desktop gets the derived origin",
       Desktop({{"KALVENTO_ENV", "production"}, {"KALVENTO_MASTER_KEY", std::string(kHexKey)}}), "",
       "127.0.0.1:8088", "http://127.0.0.1:8088"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.problem.empty()) {
      EXPECT_EQ(OnlyProblem(c.vars), c.problem);
      continue;
    }
    auto loaded = Load(MapLookup(c.vars));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
    EXPECT_EQ(loaded->listen_addr, c.listen);
    ASSERT_TRUE(loaded->public_origin.has_value());
    EXPECT_EQ(loaded->public_origin->String(), c.origin);
  }
}

TEST(LoadTest, Database) {
  struct Case {
    std::string name;
    Vars vars;
    std::string problem;  // "" when it loads
    std::string dsn = "";
    std::int64_t conns = 10;
  };
  const Case cases[] = {
      {"from standard variables",
       {{"PGHOST", "db.local"},
        {"PGUSER", "app"},
        {"PGDATABASE", "kalvento"},
        {"PGPORT", "6543"},
        {"PGPASSWORD", "p@ss word"},
        {"PGSSLMODE", "verify-full"}},
       "",
       "postgres://app:p%40ss%20word@db.local:6543/kalvento?sslmode=verify-full"},
      {"ipv6 host with port bracketed",
       {{"PGHOST", "::1"}, {"PGUSER", "app"}, {"PGDATABASE", "k"}, {"PGPORT", "5432"}},
       "",
       "postgres://app@[::1]:5432/k"},
      {"standard variables incomplete",
       {{"PGHOST", "db"}, {"PGUSER", "app"}},
       "KALVENTO_DB_DSN: required when KALVENTO_DB_DRIVER=postgres, unless the standard "
       "PGHOST/PGUSER/PGDATABASE variables are set"},
      {"own DSN wins",
       {{"KALVENTO_DB_DSN", " postgres://a@b/c "},
        {"PGHOST", "x"},
        {"PGUSER", "y"},
        {"PGDATABASE", "z"}},
       "",
       "postgres://a@b/c"},
      {"driver words",
       {{"KALVENTO_DB_DRIVER", " PostgreSQL "},
        {"KALVENTO_DB_DSN", "postgres://a@b/c"},
        {"KALVENTO_DB_MAX_OPEN_CONNS", " 25 "}},
       "",
       "postgres://a@b/c",
       25},
      {"client driver name", {{"KALVENTO_DB_DRIVER", "libpq"}, {"KALVENTO_DB_DSN", "x"}}, "", "x"},
      {"other driver stops the step",
       {{"KALVENTO_DB_DRIVER", " MySQL "}, {"KALVENTO_DB_MAX_OPEN_CONNS", "x"}},
       "KALVENTO_DB_DRIVER: unsupported database driver \"MySQL\" (want postgres)"},
      {"missing DSN stops the step",
       {{"KALVENTO_DB_APP_ROLE", "1bad"}},
       "KALVENTO_DB_DSN: required when KALVENTO_DB_DRIVER=postgres, unless the standard "
       "PGHOST/PGUSER/PGDATABASE variables are set"},
      {"blank pool size", Desktop({{"KALVENTO_DB_MAX_OPEN_CONNS", " "}}),
       "KALVENTO_DB_MAX_OPEN_CONNS: not a positive integer: \" \""},
      {"negative pool size", Desktop({{"KALVENTO_DB_MAX_OPEN_CONNS", "-3"}}),
       "KALVENTO_DB_MAX_OPEN_CONNS: not a positive integer: \"-3\""},
      {"blank role", Desktop({{"KALVENTO_DB_APP_ROLE", ""}}),
       "KALVENTO_DB_APP_ROLE: not a PostgreSQL identifier: \"\""},
      {"role with a hyphen", Desktop({{"KALVENTO_DB_APP_ROLE", "app-role"}}),
       "KALVENTO_DB_APP_ROLE: not a PostgreSQL identifier: \"app-role\""},
      {"role with a dollar", Desktop({{"KALVENTO_DB_APP_ROLE", " _app$1 "}}), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.problem.empty()) {
      EXPECT_EQ(OnlyProblem(c.vars), c.problem);
      continue;
    }
    auto loaded = Load(MapLookup(c.vars));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
    EXPECT_EQ(loaded->database.dsn, c.dsn);
    EXPECT_EQ(loaded->database.max_open_conns, c.conns);
  }
}

TEST(LoadTest, SessionIdleTimeout) {
  struct Case {
    std::string name;
    Vars vars;
    std::string problem;  // "" when it loads
    std::chrono::nanoseconds want = std::chrono::minutes(15);
  };
  const std::string var = "KALVENTO_SESSION_IDLE_TIMEOUT";
  const std::string ack = "KALVENTO_SESSION_IDLE_TIMEOUT_ABOVE_DEFAULT";
  const std::string longer =
      "KALVENTO_SESSION_IDLE_TIMEOUT: 15m1s is longer than the 15m0s idle logout limit; set "
      "KALVENTO_SESSION_IDLE_TIMEOUT_ABOVE_DEFAULT=yes as well to state that deliberately";
  const Case cases[] = {
      {"fifteen minutes", Desktop({{var, "15m"}}), "", std::chrono::minutes(15)},
      {"shorter", Desktop({{var, " 90s "}}), "", std::chrono::seconds(90)},
      {"longer without acknowledgement", Desktop({{var, "15m1s"}}), longer},
      {"acknowledged with another word", Desktop({{var, "15m1s"}, {ack, "true"}}), longer},
      {"acknowledged", Desktop({{var, "1h"}, {ack, " YES "}}), "", std::chrono::hours(1)},
      {"zero", Desktop({{var, "0"}}),
       "KALVENTO_SESSION_IDLE_TIMEOUT: must be positive: the idle logout cannot be switched "
       "off, got \"0\""},
      {"negative", Desktop({{var, "-5m"}}),
       "KALVENTO_SESSION_IDLE_TIMEOUT: must be positive: the idle logout cannot be switched "
       "off, got \"-5m\""},
      {"no unit", Desktop({{var, " 15 "}}),
       "KALVENTO_SESSION_IDLE_TIMEOUT: not a duration such as \"15m\" or \"90s\": \"15\""},
      {"blank is the default", Desktop({{var, "  "}}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.problem.empty()) {
      EXPECT_EQ(OnlyProblem(c.vars), c.problem);
      continue;
    }
    auto loaded = Load(MapLookup(c.vars));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
    EXPECT_EQ(loaded->session_idle_timeout, c.want);
  }
}

TEST(LoadTest, IntegrationsBooleansAndIntegers) {
  auto loaded = Load(MapLookup(Desktop({{"KALVENTO_PHARMACY", " Apotheke "},
                                        {"KALVENTO_SHOP_DISABLED", " T "},
                                        {"KALVENTO_CARRIER_DRY_RUN", "False"},
                                        {"KALVENTO_RELEASE_QES_DISABLED", "1"},
                                        {"KALVENTO_RELEASE_CARD_READER_VERIFIED", ""},
                                        {"KALVENTO_RELEASE_QES_TRUST_FILE", "/etc/card-cas.pem"},
                                        {"SIGNATURE_AGENT_DRY_RUN", "on"},
                                        {"KALVENTO_INTERIM_DRY_RUN", "x"},
                                        {"KALVENTO_SCALE_BAUD", " -9600 "},
                                        {"KALVENTO_SCALE_MODE", "serial"}})));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  const Integrations& in = loaded->integrations;
  EXPECT_EQ(in.pharmacy, "Apotheke");
  EXPECT_TRUE(in.shop.disabled);
  EXPECT_FALSE(in.carrier_dry_run);
  EXPECT_TRUE(in.release.qes_disabled);
  EXPECT_FALSE(in.release.card_reader_verified);
  EXPECT_EQ(in.release.card_station_dry_run, "on");
  EXPECT_EQ(in.release.qes_trust_file, "/etc/card-cas.pem");
  EXPECT_EQ(in.telemedicine.dashboard_dry_run, "x");
  EXPECT_EQ(in.scale.baud, -9600);
  EXPECT_EQ(in.scale.mode, "serial");

  struct Case {
    std::string name;
    std::string var;
    std::string value;
    std::string problem;
  };
  const Case bad[] = {
      {"yes is no switch", "KALVENTO_SHOP_DISABLED", " yes",
       "KALVENTO_SHOP_DISABLED: not a switch: \" yes\" (want true or false)"},
      {"tRUE is no switch", "KALVENTO_RELEASE_QES_DISABLED", "tRUE",
       "KALVENTO_RELEASE_QES_DISABLED: not a switch: \"tRUE\" (want true or false)"},
      {"baud beyond 64 bits", "KALVENTO_SCALE_BAUD", "9223372036854775808",
       "KALVENTO_SCALE_BAUD: not a whole number: \"9223372036854775808\""},
      {"baud with a fraction", "KALVENTO_SCALE_BAUD", "9600.0",
       "KALVENTO_SCALE_BAUD: not a whole number: \"9600.0\""},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OnlyProblem(Desktop({{c.var, c.value}})), c.problem);
  }
  // A blank baud rate is simply not set.
  EXPECT_EQ(Load(MapLookup(Desktop({{"KALVENTO_SCALE_BAUD", " "}})))->integrations.scale.baud, 0);
}

TEST(LoadTest, DemoShowcaseAndTrustProxySwitches) {
  auto demo = Load(MapLookup(Desktop({{"KALVENTO_DEMO", " TRUE "},
                                      {"KALVENTO_PRINTING_MODE", "network"},
                                      {"KALVENTO_SHOWCASE_MODE", "1"},
                                      {"KALVENTO_TRUST_PROXY", "1"}})));
  ASSERT_TRUE(demo.has_value()) << demo.error().Message();
  EXPECT_TRUE(demo->demo);
  EXPECT_TRUE(demo->showcase_mode);
  EXPECT_TRUE(demo->trust_proxy);
  EXPECT_EQ(demo->data_dir, DemoDataDir(MapLookup({})));
  EXPECT_EQ(demo->integrations.scale.mode, "simulated");
  EXPECT_EQ(demo->integrations.release.card_station, "simulated");
  EXPECT_EQ(demo->integrations.carrier, "simulated");
  EXPECT_EQ(demo->integrations.printing.mode, "network");
  EXPECT_TRUE(demo->String().ends_with(" logLevel=INFO demo=DEMONSTRATION"));

  // Switch words never record a problem; anything but 1 or true is off.
  auto off = Load(MapLookup(Desktop(
      {{"KALVENTO_DEMO", "yes"}, {"KALVENTO_TRUST_PROXY", "on"}, {"KALVENTO_DATA_DIR", "rel"}})));
  ASSERT_TRUE(off.has_value()) << off.error().Message();
  EXPECT_FALSE(off->demo);
  EXPECT_FALSE(off->trust_proxy);
  EXPECT_EQ(off->data_dir, "rel");  // used as given
  EXPECT_FALSE(TrustProxy(Lookup()));
  EXPECT_FALSE(DemoRequested(Lookup()));
}

TEST(SwitchWordsTest, Showcase) {
  struct Case {
    std::string name;
    std::optional<std::string> value;
    bool want;
  };
  const Case cases[] = {
      {"absent", std::nullopt, false},
      {"one", "1", true},
      {"true", "true", true},
      {"upper case and blanks", " TRUE\t", true},
      {"yes is not a switch word", "yes", false},
      {"on is not a switch word", "on", false},
      {"t is not a switch word", "t", false},
      {"blank", "  ", false},
      {"zero", "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string, std::less<>> values;
    if (c.value) values.emplace(std::string(kShowcaseVariable), *c.value);
    EXPECT_EQ(ShowcaseRequested(MapLookup(std::move(values))), c.want);
  }
  EXPECT_FALSE(ShowcaseRequested(Lookup()));
}

TEST(TextFormsTest, SecretsNeverShow) {
  struct Case {
    std::string name;
    std::string dsn;
    std::string printed;
  };
  const Case cases[] = {
      {"unset", "", "postgres(<unset>, maxOpen=10)"},
      {"user and password", "postgres://app:s3cret@db:5432/kalvento?sslmode=disable",
       "postgres(postgres://app:%2A%2A%2A%2A@db:5432/kalvento?sslmode=disable, maxOpen=10)"},
      {"user without password", "postgres://app@db/k",
       "postgres(postgres://app:%2A%2A%2A%2A@db/k, maxOpen=10)"},
      {"empty user name", "postgres://:s3cret@db/k",
       "postgres(postgres://%2A%2A%2A%2A@db/k, maxOpen=10)"},
      {"password parameter", "postgres://db/k?sslmode=disable&password=s3cret&application_name=x",
       "postgres(postgres://db/k?application_name=x&password=%2A%2A%2A%2A&sslmode=disable, "
       "maxOpen=10)"},
      {"key=value form", "host=db user=app password=s3cret", "postgres(<redacted>, maxOpen=10)"},
      {"not a URL", "postgres://db:s3cret/%zz", "postgres(<redacted>, maxOpen=10)"},
      {"no authority", "potl00.1:8lres://kalven@o:Sup3rS3cretA@db.example.org/kalvento",
       "postgres(<redacted>, maxOpen=10)"},
      {"fragment", "postgres://db/k#s3cret", "postgres(postgres://db/k, maxOpen=10)"},
      {"path only", "potllres:/x:S3cretA@db/kalvento:Sup3rS3cretA@db",
       "postgres(<redacted>, maxOpen=10)"},
      {"other scheme", "mysql://app:s3cret@db/k", "postgres(<redacted>, maxOpen=10)"},
      // Pairs split at "&" only, as the database client reads them.
      {"password ending in a semicolon pair",
       "postgres://kalvento@db.example.org/kalvento?sslmode=verify-full&password=Sup3rS3cret;x",
       "postgres(postgres://kalvento:%2A%2A%2A%2A@db.example.org/kalvento?"
       "password=%2A%2A%2A%2A&sslmode=verify-full, maxOpen=10)"},
      {"escaped parameter name", "postgres://db/k?pass%77ord=s3cret&a=b+c",
       "postgres(postgres://db/k?a=b%2Bc&password=%2A%2A%2A%2A, maxOpen=10)"},
      {"client key passphrase", "postgres://db/k?sslpassword=s3cret",
       "postgres(postgres://db/k?sslpassword=%2A%2A%2A%2A, maxOpen=10)"},
      // A query that cannot be read safely is left out whole.
      {"bad escape in the password",
       "postgres://kalvento@db.example.org/kalvento?sslmode=verify-full&password=Sup3r%zzS3cret",
       "postgres(postgres://kalvento:%2A%2A%2A%2A@db.example.org/kalvento, maxOpen=10)"},
      {"pair without a value", "postgres://db/k?sslmode=disable&s3cret",
       "postgres(postgres://db/k, maxOpen=10)"},
      {"empty pair", "postgres://db/k?password=s3cret&", "postgres(postgres://db/k, maxOpen=10)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DatabaseConfig db;
    db.dsn = c.dsn;
    db.app_role = "role_not_printed";
    EXPECT_EQ(db.String(), c.printed);
    EXPECT_EQ(db.DebugString(), "config.DatabaseConfig{" + c.printed + "}");
    EXPECT_EQ(db.String().find("s3cret"), std::string::npos);
    EXPECT_EQ(db.String().find("S3cret"), std::string::npos);
  }

  auto loaded =
      Load(MapLookup({{"KALVENTO_LISTEN_ADDRESS", "0.0.0.0:8088"},
                      {"KALVENTO_ALLOW_NON_LOOPBACK", "1"},
                      {"KALVENTO_DEVICE_TOKEN", kToken},
                      {"KALVENTO_PUBLIC_ORIGIN", "https://op:origin-pass@apotheke.example"},
                      {"KALVENTO_ACCOUNT_URL", "https://id.example"},
                      {"KALVENTO_DB_DSN", "postgres://app:s3cret@db/k"},
                      {"KALVENTO_MASTER_KEY", std::string(kHexKey)},
                      {"KALVENTO_SESSION_IDLE_TIMEOUT", "90s"},
                      {"KALVENTO_LOG_LEVEL", "warn"}}));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Message();
  const std::string text = loaded->String();
  EXPECT_EQ(text,
            "env=development listen=0.0.0.0:8088 origin=https://op:xxxxx@apotheke.example "
            "sync=https://sync.staging.kalvento.de dataDir=/var/lib/kalvento "
            "db=postgres(postgres://app:%2A%2A%2A%2A@db/k, maxOpen=10) masterKey=configured "
            "idleTimeout=1m30s logLevel=WARN");
  EXPECT_EQ(loaded->DebugString(), "config.Config{" + text + "}");
  for (const std::string& secret : {std::string("s3cret"), kToken, std::string("origin-pass"),
                                    std::string(kHexKey), std::string("id.example")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }

  auto ephemeral = Load(MapLookup(Desktop()));
  EXPECT_NE(ephemeral->String().find(" masterKey=EPHEMERAL (data will not survive a restart) "),
            std::string::npos);
}

TEST(TextFormsTest, EnumWords) {
  EXPECT_EQ(Environment(7).String(), "development");
  EXPECT_FALSE(Environment(7).IsProduction());
  EXPECT_EQ(Deployment(-1).String(), "server");
  EXPECT_FALSE(Deployment(2).IsDesktop());
  EXPECT_EQ(Driver(1).String(), "unsupported");
  EXPECT_EQ(LogLevelText(kLogDebug), "DEBUG");
}

TEST(ErrorReportingTest, Variables) {
  struct Case {
    std::string name;
    Vars vars;
    bool enabled;
    std::string environment;
  };
  const Case cases[] = {
      {"nothing set", {}, true, "staging"},
      {"true", {{"KALVENTO_ERROR_REPORTING_ENABLED", "true"}}, true, "staging"},
      {"TRUE is off", {{"KALVENTO_ERROR_REPORTING_ENABLED", "TRUE"}}, false, "staging"},
      {"1 is off", {{"KALVENTO_ERROR_REPORTING_ENABLED", "1"}}, false, "staging"},
      {"false", {{"KALVENTO_ERROR_REPORTING_ENABLED", "false"}}, false, "staging"},
      {"environment override", {{"KALVENTO_ERROR_REPORTING_ENVIRONMENT", "qa"}}, true, "qa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorReportingEnabled(MapLookup(c.vars), true), c.enabled);
    EXPECT_EQ(ErrorReportingEnvironment(MapLookup(c.vars), "staging"), c.environment);
  }
  EXPECT_FALSE(ErrorReportingEnabled(Lookup(), false));
  EXPECT_EQ(ErrorReportingEnvironment(Lookup(), ""), "production");
}

}  // namespace
}  // namespace kalvento::config
