// The desktop program as a process against a server of its own: the
// network gate's server host on the test's database, and the desktop
// program started on a pending installation, spoken to over its loopback
// window. It pairs through its installation API with the connection file
// the console exported, the console approves, the desktop redeems and
// activates in place, and then works as the workstation: it lists the
// orders of the pharmacy's shop (the shop platform's simulator the server
// reads) through its forwarder, weighs on its own balance and prints an
// order's label on its own print service (a private cupsd, named to the
// program by CUPS_SERVER), whose queue receives the PDF.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/apptest/runtime_store_test_support.h"
#include "devices/printer/cupsd_test_support.h"
#include "devices/scale/scale_test_support.h"
#include "internal/httpapi/networkserver/networkservertest/child.h"
#include "internal/kernel/config/lookup.h"
#include "internal/kernel/keyvault/keyvault.h"
#include "internal/platform/encoding/base64.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/httpx/client.h"
#include "internal/services/server/serverinstallation/bootstrap_lock.h"

namespace kalvento::app::desktopprocesstest {
namespace {

// The network gate's process drivers: the child processes and their lines.
using namespace ::kalvento::httpapi::networkserver::networkservertest;
using std::chrono::seconds;

std::string Dump(const Value& answer) { return jsonx::Encode(answer).value_or("?"); }

struct Answer {
  int status = 0;
  httpx::Header header;
  std::string body;
};

class DesktopProcessTest : public apptest::MigratedStoreTest {
 protected:
  Value Must(Child& child, const Value& step) {
    const Value answer = child.Ask(step);
    EXPECT_TRUE(Bool(answer, "ok")) << Dump(step) << " -> " << Dump(answer) << "\n" << child.Log();
    return answer;
  }
  static Value Staff(std::string_view step) {
    return StepOf(step, {{"email", Str("anna@nord.example")}, {"password", Str("Anna-Nord-1")}});
  }

  // The desktop's window: plain HTTP on its loopback address.
  Answer Call(std::string_view method, std::string_view path, std::string body = "") {
    const httpx::Client client;
    auto request = httpx::NewClientRequest(
        method, "http://" + address_ + std::string(path),
        body.empty() ? std::nullopt : std::optional<std::string>(std::move(body)));
    EXPECT_TRUE(request);
    if (!request) return {};
    request->header.Set("Content-Type", "application/json");
    auto [c, cancel] = ctx::WithTimeout(ctx::Background(), seconds(60));
    auto answer = client.Do(c, std::move(*request));
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().Message());
    if (!answer) return {};
    Answer out{answer->status, answer->header, httpx::ReadAll(*answer->body).value_or("")};
    cancel();
    return out;
  }
  static std::string Code(const Answer& a) {
    const std::size_t at = a.body.find("\"code\":\"");
    return at == std::string::npos ? "" : a.body.substr(at + 8, a.body.find('"', at + 8) - at - 8);
  }

  std::string address_;
};

TEST_F(DesktopProcessTest, PairsSignsInForwardsWeighsAndNeedsTheServer) {
  // A child that has ended must not end the test when told to quit.
  ::signal(SIGPIPE, SIG_IGN);
  // The workstation's own print service, with the label queue that writes
  // each job to a file.
  devices::printer::cupsdtest::Cupsd cupsd;
  ASSERT_TRUE(cupsd.running()) << cupsd.Log();
  const auto described = cupsd.Tool("lpadmin", "-p Label -D 'Etiketten'");
  ASSERT_EQ(described.status, 0) << described.output;
  std::filesystem::create_directories(dir_.Join("host"));
  auto host = std::make_unique<Child>(
      KV_TESTHOST,
      std::vector<std::string>{"--database", URL(), "--dir", dir_.Join("host"), "--shop"},
      dir_.Join("host.log"));
  const Value ready = host->Read(seconds(120));
  ASSERT_TRUE(Bool(ready, "ready")) << Dump(ready) << host->Log();

  // The desktop's key storage and installation directory, in a home of its
  // own.
  const std::string home = dir_.Join("desktop-home");
  const std::string vault_dir = home + "/vault";
  const std::string bootstrap_dir = home + "/installation";
  std::filesystem::create_directories(vault_dir);
  // The desktop program's environment.
  const std::vector<std::pair<std::string, std::string>> environment = {
      {"HOME", home},
      {"XDG_CONFIG_HOME", home + "/config"},
      {"XDG_DATA_HOME", home + "/data"},
      {"KALVENTO_KEY_PROVIDER", "os"},
      {"KALVENTO_KEY_VAULT_DIR", vault_dir},
      {"KALVENTO_DEPLOYMENT", "desktop"},
      {"KALVENTO_BOOTSTRAP_DIR", bootstrap_dir},
      {"KALVENTO_DATA_DIR", home + "/workstation"},
      {"KALVENTO_LOG_DIR", home + "/logs"},
      {"KALVENTO_DESKTOP_LOOPBACK_ADDRESS", "127.0.0.1:0"},
      {"KALVENTO_PRINTING_MODE", "local"},
      {"CUPS_SERVER", cupsd.address()}};
  // Starts a desktop program in that environment; the test's own stays.
  const auto start_desktop = [&](const std::string& log) {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const auto& [name, value] : environment) {
      const char* was = std::getenv(name.c_str());
      saved.emplace_back(name, was != nullptr ? std::optional<std::string>(was) : std::nullopt);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    auto child = std::make_unique<Child>(KV_DESKTOP, std::vector<std::string>{}, log);
    for (const auto& [name, was] : saved) {
      if (was) {
        ::setenv(name.c_str(), was->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    return child;
  };
  // The key storage is found through the data home: the key is made in
  // the desktop's.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> test_data_home =
      data_home != nullptr ? std::optional<std::string>(data_home) : std::nullopt;
  ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  auto vault = keyvault::Open(vault_dir, "desktop");
  auto key = vault ? keyvault::Load(vault->get(), /*create=*/true)
                   : errs::Result<ossl::SecretBytes>(errs::Fail(vault.error()));
  if (test_data_home) {
    ::setenv("XDG_DATA_HOME", test_data_home->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  ASSERT_TRUE(key) << key.error().Message();

  // The desktop program on the pending installation: its window shows the
  // installation flow, which can pair.
  auto desktop = start_desktop(dir_.Join("desktop.log"));
  const Value listening = desktop->Read(seconds(60));
  ASSERT_TRUE(Bool(listening, "ready")) << Dump(listening) << desktop->Log();
  address_ = Text(listening, "address");
  const Answer pending = Call("GET", "/api/v1/setup/state");
  ASSERT_EQ(pending.status, 200) << pending.body << desktop->Log();
  EXPECT_NE(pending.body.find(R"("installationRole":"desktop")"), std::string::npos)
      << pending.body;
  EXPECT_NE(pending.body.find(R"("installationCapabilities":{"network":true})"), std::string::npos)
      << pending.body;
  EXPECT_EQ(Call("GET", "/").status, 200);
  // Before begin, the other steps have nothing to continue.
  EXPECT_EQ(Code(Call("POST", "/api/v1/installation/network/poll", "{}")),
            "request.invalid_parameter");

  // Begin with the connection file the console exported: the server's
  // candidate comes back.
  std::ifstream exported(Text(ready, "connection"));
  std::stringstream connection;
  connection << exported.rdbuf();
  const std::string user = R"({"email":"anna@nord.example","password":"Anna-Nord-1"})";
  const std::string begun_body = R"({"serverConnection":)" +
                                 jsonx::Encode(Str(connection.str())).value_or("\"\"") +
                                 R"(,"deviceName":"Kasse 1","user":)" + user +
                                 R"(,"instanceId":"inst-test","instanceSecret":")" +
                                 encoding::kRawURLBase64.Encode(std::string(32, '\x5C')) +
                                 R"(","accountOrigin":")" + Text(ready, "accounts") + "\"}";
  // A file that holds no server connection is refused as the staff
  // member's mistake, with its reason.
  EXPECT_EQ(Code(Call("POST", "/api/v1/installation/network/begin",
                      R"({"serverConnection":"{}","deviceName":"Kasse 1","user":)" + user + "}")),
            "setup.file_format_unknown");
  // Nothing begun, nothing to start over.
  EXPECT_EQ(Code(Call("POST", "/api/v1/installation/network/abandon", "{}")),
            "request.invalid_parameter");
  const Answer begun = Call("POST", "/api/v1/installation/network/begin", begun_body);
  ASSERT_EQ(begun.status, 200) << begun.body << desktop->Log();
  const Value candidate = jsonx::Parse(begun.body).value_or(Value());
  EXPECT_EQ(Text(candidate, "phase"), "pending") << begun.body;
  const Value* offered = candidate.Find("candidate");
  ASSERT_NE(offered, nullptr) << begun.body;
  EXPECT_FALSE(Bool(*offered, "approved"));
  // Begun once only; and while another holds the installation's lock, a
  // step waits for nobody and says so.
  EXPECT_EQ(Code(Call("POST", "/api/v1/installation/network/begin", begun_body)),
            "request.invalid_parameter");
  {
    auto held = installation::TakeNativeBootstrapLock(
        config::MapLookup({{"KALVENTO_BOOTSTRAP_DIR", bootstrap_dir}}));
    ASSERT_TRUE(held) << held.error().Message();
    EXPECT_EQ(Code(Call("POST", "/api/v1/installation/network/poll", "{}")), "resource.locked");
  }
  // The state shows the pairing waiting for its server.
  EXPECT_NE(Call("GET", "/api/v1/setup/state").body.find(R"("installationPairingPending":true)"),
            std::string::npos);

  // The console approves; the desktop's poll sees it, its redeem enrolls
  // and activates the workstation.
  Must(*host, StepOf("login"));
  Must(*host, StepOf("approve", {{"id", Str(Text(*offered, "id"))}}));
  const Answer polled = Call("POST", "/api/v1/installation/network/poll", "{}");
  ASSERT_EQ(polled.status, 200) << polled.body << desktop->Log();
  EXPECT_NE(polled.body.find(R"("approved":true)"), std::string::npos) << polled.body;
  const Answer redeemed =
      Call("POST", "/api/v1/installation/network/redeem", R"({"user":)" + user + "}");
  ASSERT_EQ(redeemed.status, 200) << redeemed.body << desktop->Log();
  EXPECT_EQ(redeemed.body, "{\"phase\":\"restart-required\"}\n");
  // The next state request activates the workstation in this process; the
  // pairing steps are over.
  const Answer activated = Call("GET", "/api/v1/setup/state");
  EXPECT_NE(activated.status, 503) << activated.body << desktop->Log();
  EXPECT_NE(desktop->Log().find("workstation activated"), std::string::npos) << desktop->Log();

  // A second one on the same data is refused by the instance lock.
  auto second = start_desktop(dir_.Join("second.log"));
  EXPECT_TRUE(second->Read(seconds(60)).is_null());
  EXPECT_NE(second->Log().find("already running"), std::string::npos) << second->Log();

  // Before anyone signs in: the status check says so, the page is served.
  const Answer before = Call("GET", "/api/v1/auth/device-status");
  EXPECT_EQ(before.status, 401) << before.body;
  EXPECT_EQ(before.header.Get("Cache-Control"), "no-store");
  EXPECT_EQ(Call("GET", "/").status, 200);

  // Sign-in through the forwarder: the server's session stays in the
  // desktop's jar, the window gets no cookie.
  const Answer login = Call("POST", "/api/v1/auth/login",
                            R"({"email":"anna@nord.example","password":"Anna-Nord-1"})");
  ASSERT_EQ(login.status, 200) << login.body << desktop->Log();
  EXPECT_FALSE(login.header.Has("Set-Cookie"));
  EXPECT_EQ(Call("GET", "/api/v1/auth/device-status").status, 204);

  // The order inbox, as the server answers its signed-in workstation: the
  // orders of the pharmacy's shop. Until the server's first data refresh
  // has filled its office cache the inbox answers that the cache is cold
  // (the server serves before that, and a cold cache is never filled on a
  // request); the test waits for that refresh as the network gate's does.
  Answer orders = Call("GET", "/api/v1/orders?maxAgeDays=14");
  for (const auto until = std::chrono::steady_clock::now() + seconds(60);
       orders.status == 503 && Code(orders) == "data.snapshot_cold" &&
       std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    orders = Call("GET", "/api/v1/orders?maxAgeDays=14");
  }
  ASSERT_EQ(orders.status, 200) << orders.body << "\n" << host->Log();
  EXPECT_NE(orders.body.find(R"("orderNumber":"DEMO-ORDER-004-[TEST]")"), std::string::npos)
      << orders.body;

  // The workstation's own balance, a simulated MT-SICS balance on TCP:
  // assigned and read here, never at the server.
  devices::scale::fixtures::TempDir dev;
  devices::scale::fixtures::Bridge balance(
      devices::scale::fixtures::SettledSimulator("mtsics", devices::scale::fixtures::G("3.5")),
      dev.path() + "/ttyUSB0");
  const Answer assigned =
      Call("PUT", "/api/v1/devices",
           R"({"scale":")" + balance.tcp_address() + R"(","scaleDialect":"mtsics"})");
  ASSERT_EQ(assigned.status, 200) << assigned.body << desktop->Log();
  EXPECT_NE(assigned.body.find(R"("scaleRunning":true)"), std::string::npos) << assigned.body;
  const Answer weight = Call("GET", "/api/v1/scale/weight");
  EXPECT_EQ(weight.status, 200) << weight.body;
  EXPECT_NE(weight.body.find(R"("grams":3.5)"), std::string::npos) << weight.body;

  // The room's printers: the documents from the server's room print policy,
  // each with the setting of this workstation's own print profile.
  const Answer rooms = Call("GET", "/api/v1/rooms/filling/printers");
  EXPECT_EQ(rooms.status, 200) << rooms.body << desktop->Log();
  EXPECT_NE(rooms.body.find(R"("doctype":"label")"), std::string::npos) << rooms.body;

  // The workstation's print profile sends its labels to the label queue
  // of its own print service.
  const Answer profiled = Call("PUT", "/api/v1/workstation/print-profile",
                               R"({"default":{"printer":"Etiketten","paper":"",)"
                               R"("scale":"printerDefault","orientation":"auto"}})");
  ASSERT_EQ(profiled.status, 200) << profiled.body << desktop->Log();

  // A batch print runs on the workstation, in step with the server's
  // network printing route: the server renders the order's label from the
  // shop's order, and the workstation prints it on its own queue, which
  // receives the PDF.
  const Answer batch = Call("POST", "/api/v1/print/batch",
                            R"({"orderNumbers":["DEMO-ORDER-004-[TEST]"],"channel":"versand",)"
                            R"("documents":[{"doctype":"label"}]})");
  EXPECT_EQ(batch.status, 200) << batch.body;
  EXPECT_NE(batch.body.find(R"("results":[{"orderNumber":"DEMO-ORDER-004-[TEST]",)"
                            R"("documents":[{"doctype":"label","copies":1,"ok":true,)"
                            R"("printed":true}]}])"),
            std::string::npos)
      << batch.body << desktop->Log();
  EXPECT_NE(host->Log().find("method=POST path=/api/v1/print/local status=200"), std::string::npos);
  const std::string received = cupsd.Read("label-out.bin");
  EXPECT_TRUE(received.starts_with("%PDF-")) << received.substr(0, 64) << cupsd.Log();
  EXPECT_NE(received.find("%%EOF"), std::string::npos);

  // A print of an order the shop does not know prints nothing: the server
  // settles the document as failed and the workstation reports its code.
  const Answer unknown = Call("POST", "/api/v1/print/batch",
                              R"({"orderNumbers":["A-1"],"channel":"versand",)"
                              R"("documents":[{"doctype":"label"}]})");
  EXPECT_EQ(unknown.status, 200) << unknown.body;
  EXPECT_NE(unknown.body.find(R"("printed":false)"), std::string::npos) << unknown.body;
  EXPECT_EQ(cupsd.Read("label-out.bin"), received);

  // The workstation protocol stays out of the window's reach.
  for (const char* path : {"/api/v1/./network/hardware/poll", "//api/v1/print/local",
                           "/api/v1%2Fauth%2Fdevice-session"}) {
    SCOPED_TRACE(path);
    const Answer refused = Call("GET", path);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(Code(refused), "authz.forbidden");
  }

  // Without the server: forwarded calls and the checks that ask it fail as
  // unavailable; the pages are still served.
  host.reset();
  const Answer gone = Call("GET", "/api/v1/orders?maxAgeDays=14");
  EXPECT_EQ(gone.status, 503) << gone.body;
  EXPECT_EQ(Code(gone), "internal.unavailable");
  EXPECT_EQ(Code(Call("GET", "/api/v1/auth/device-status")), "internal.unavailable");
  EXPECT_EQ(Call("GET", "/").status, 200);
}

}  // namespace
}  // namespace kalvento::app::desktopprocesstest
