// Which stand-ins the environment names: both settings together, never in
// production, and only readable ones.

#include "internal/services/standins/stand_ins.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "app/apptest/stand_ins_test_support.h"
#include "app/apptest/test_support.h"

namespace kalvento::standins {
namespace {

TEST(StandInsTest, BothSettingsOutsideProductionOrNone) {
  app::apptest::StandIns stand_ins;
  app::apptest::TempDir dir;
  const std::string roots = dir.Join("roots.pem");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the loader opens it.
  std::ofstream(roots) << stand_ins.RootsPEM();
  const std::string garbage = dir.Join("garbage.pem");
  // This file can be read but holds no PEM, so the refusal comes from the certificate parser and
  // not from the file read.
  std::ofstream(garbage) << "not a certificate";
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> env;
    bool production;
    bool named;   // stand-ins are named
    bool failed;  // the start is refused
  };
  const std::string keys = stand_ins.AccountKeys();
  // The first row sets production to true on purpose: without settings there is nothing to refuse.
  // The third row repeats the second one's settings and differs only in that flag, which pins the
  // refusal on production alone.
  const Case cases[] = {
      {"none", {}, true, false, false},
      {"both",
       {{"KALVENTO_STAND_IN_ROOTS_FILE", roots}, {"KALVENTO_STAND_IN_ACCOUNT_KEYS", keys}},
       false,
       true,
       false},
      {"in production",
       {{"KALVENTO_STAND_IN_ROOTS_FILE", roots}, {"KALVENTO_STAND_IN_ACCOUNT_KEYS", keys}},
       true,
       false,
       true},
      {"roots alone", {{"KALVENTO_STAND_IN_ROOTS_FILE", roots}}, false, false, true},
      {"unreadable roots",
       {{"KALVENTO_STAND_IN_ROOTS_FILE", garbage}, {"KALVENTO_STAND_IN_ACCOUNT_KEYS", keys}},
       false,
       false,
       true},
      {"unreadable keys",
       {{"KALVENTO_STAND_IN_ROOTS_FILE", roots}, {"KALVENTO_STAND_IN_ACCOUNT_KEYS", "k"}},
       false,
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto named = StandInsFromEnvironment(config::MapLookup(c.env), c.production);
    // A failed result and an empty optional are different answers, so failure is asserted first
    // and the optional is looked at only after success.
    ASSERT_EQ(!named, c.failed) << (named ? "" : named.error().Message());
    if (named) {
      EXPECT_EQ(named->has_value(), c.named);
    }
  }
}

// The way out reaches names under ".test" on this machine under the
// stand-ins' roots, and nothing else.
TEST(StandInsTest, TheWayOutReachesOnlyTheStandIns) {
  app::apptest::StandIns stand_ins;
  // Both settings are present and the keys are valid, so the missing file is the only reason left
  // for the refusal.
  auto named = StandInsFromEnvironment(
      config::MapLookup({{"KALVENTO_STAND_IN_ACCOUNT_KEYS", stand_ins.AccountKeys()},
                         {"KALVENTO_STAND_IN_ROOTS_FILE", "/nonexistent"}}),
      false);
  EXPECT_FALSE(named) << "an unreadable roots file is refused";
  auto roots = httpx::CertPool::FromPEM(stand_ins.RootsPEM());
  ASSERT_TRUE(roots);
  // The key set can stay empty because the transport is built from the roots alone.
  const auto way_out = StandInWayOut({.roots = *roots, .account_keys = {}});
  // Each call builds a fresh request, since the round trip takes it by move.
  auto get = [&](const std::string& url) {
    auto request = httpx::NewClientRequest("GET", url);
    EXPECT_TRUE(request);
    return way_out->RoundTrip(ctx::Background(), std::move(*request));
  };
  auto reached = get(stand_ins.platform().DashboardURL() + "/api/auth/csrf");
  ASSERT_TRUE(reached) << reached.error().Message();
  EXPECT_EQ(reached->status, 200);
  // The same port on the same machine, addressed by number: the host is not a name under ".test",
  // so the request must fail although the program is listening.
  EXPECT_FALSE(get("https://127.0.0.1:" + std::to_string(stand_ins.platform().port()) + "/"));
  EXPECT_FALSE(get("https://example.org/"));
}

}  // namespace
}  // namespace kalvento::standins
