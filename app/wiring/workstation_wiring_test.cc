// The composition root's workstation and card station, served on a real
// listener: the desktop's workstation routes answer for this computer's own
// station, and a demonstration signs with the simulated card.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/apptest/runtime_store_test_support.h"
#include "app/wiring/new_handler.h"
#include "app/workstation/open.h"
#include "internal/platform/httpx/server_test_support.h"
#include "internal/services/setup/config.h"

namespace kalvento::app::wiring {
namespace {

using httpx::servertest::RunCommand;

class RuntimeWorkstationTest : public apptest::MigratedStoreTest {
 protected:
  // Status and body of one request through curl, keeping the session
  // cookie in the test's jar.
  std::string Curl(const httpx::servertest::TestServer& server, const std::string& method,
                   const std::string& path, const std::string& body = "") {
    std::string command = "curl -sS -b '" + dir_.Join("jar") + "' -c '" + dir_.Join("jar") +
                          "' -X " + method + " -w ' %{http_code}'";
    if (!body.empty()) {
      command += " -H 'Content-Type: application/json' --data '" + body + "'";
    }
    command += " '" + server.url("http", path) + "'";
    const httpx::servertest::CommandResult r = RunCommand(command);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::size_t cut = r.output.rfind(' ');
    return r.output.substr(cut + 1) + " " + r.output.substr(0, cut);
  }

  std::unique_ptr<httpx::servertest::TestServer> Serve(const Built& built) {
    httpx::ServerOptions options;
    options.handler = built.handler;
    options.runs_inline = built.runs_inline;
    return std::make_unique<httpx::servertest::TestServer>(std::move(options));
  }

  void SignIn(const httpx::servertest::TestServer& server) {
    ASSERT_EQ(Curl(server, "POST", "/api/v1/setup/complete", R"({"demo":true,"language":"de"})")
                  .substr(0, 3),
              "201");
    const std::string login =
        Curl(server, "POST", "/api/v1/auth/login",
             R"({"email":")" + std::string(setup::kDemoEmail) + R"(","password":"x"})");
    ASSERT_EQ(login.substr(0, 3), "200") << login;
  }
};

TEST_F(RuntimeWorkstationTest, TheDesktopAnswersForItsOwnStation) {
  config::Config inner = RuntimeConfig(/*demo=*/true).Inner();
  inner.deployment = config::kDesktop;
  std::filesystem::create_directories(inner.data_dir);
  auto built = NewHandler(Options{.config = startup::Config(inner), .workstation_machine_id = [] {
                                    return errs::Result<std::string>("4c4c4544-test");
                                  }});
  ASSERT_TRUE(built) << built.error().Message();
  auto want = workstation::RuntimeWorkstationID(inner.data_dir, "4c4c4544-test");
  ASSERT_TRUE(want) << want.error().Message();
  {
    auto server = Serve(*built);
    SignIn(*server);
    const std::string first = Curl(*server, "GET", "/api/v1/workstation");
    EXPECT_TRUE(first.starts_with(R"(200 {"id":")" + want->String() + R"(","label":")")) << first;
    EXPECT_TRUE(first.ends_with(R"(","room":""})"
                                "\n"))
        << first;
    EXPECT_EQ(Curl(*server, "GET", "/api/v1/workstation"), first) << "one station, bound once";
    const std::string profile = Curl(*server, "GET", "/api/v1/workstation/print-profile");
    EXPECT_TRUE(profile.starts_with(R"(200 {"profile":{"default":)")) << profile.substr(0, 80);

    // The demonstration's card station is the simulated card.
    const std::string card = Curl(*server, "GET", "/api/v1/qes-station");
    EXPECT_TRUE(card.starts_with(R"(200 {"ok":true,"ready":true,"simulated":true,"dryRun":true)"))
        << card;
  }
  EXPECT_TRUE(built->runtime->Close());
}

TEST_F(RuntimeWorkstationTest, AServerHasNoWorkstation) {
  bool asked = false;
  auto built = NewHandler(
      Options{.config = RuntimeConfig(/*demo=*/true), .workstation_machine_id = [&asked] {
                asked = true;
                return errs::Result<std::string>("4c4c4544-test");
              }});
  ASSERT_TRUE(built) << built.error().Message();
  {
    auto server = Serve(*built);
    SignIn(*server);
    const std::string answer = Curl(*server, "GET", "/api/v1/workstation");
    EXPECT_TRUE(answer.starts_with(R"(503 {"error":{"code":"internal.unavailable")")) << answer;
  }
  EXPECT_FALSE(asked);
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("data/workstation.identity")));
  EXPECT_TRUE(built->runtime->Close());
}

TEST_F(RuntimeWorkstationTest, AnUnknownCardStationOrAnUnreadableIdentityStopsTheStart) {
  config::Config card = RuntimeConfig().Inner();
  card.integrations.release.card_station = "usb";
  auto refused = NewHandler(Options{.config = startup::Config(card)});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            R"(app: "usb" is not a card station this server can open (off, simulated, pcsc))");

  config::Config desktop = RuntimeConfig().Inner();
  desktop.deployment = config::kDesktop;
  auto unread = NewHandler(
      Options{.config = startup::Config(desktop), .workstation_machine_id = [] {
                return errs::Result<std::string>(errs::Fail(workstation::kErrNoSystemIdentity));
              }});
  ASSERT_FALSE(unread);
  EXPECT_TRUE(errs::Is(unread.error(), workstation::kErrNoSystemIdentity));
}

}  // namespace
}  // namespace kalvento::app::wiring
