// A paired workstation's requests through the handler the composition root
// builds for it, served by the API's TLS 1.3 server on 127.0.0.1 and spoken
// to with curl: its identity, the hardware gate, sign-in through its own
// handler, the device-session view, network printing reaching the print
// coordinator, and the pairing routes, each request logged once.

#include "app/wiring/network_devices.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "app/apptest/runtime_store_test_support.h"
#include "app/wiring/handler_test_support.h"
#include "app/wiring/new_handler.h"
#include "gmock/gmock.h"
#include "internal/httpapi/tls_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/httpx/server_test_support.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/services/server/servermanagement/pairing.h"
#include "internal/services/setup/config.h"
#include "internal/services/signin/source_test_support.h"

namespace kalvento::app::wiring {
namespace {

using ::testing::HasSubstr;

// The account service as a demonstration answers it: any password signs
// the demonstration account in.
class DemoAccounts final : public signin::fixtures::UnusedSource {
 public:
  errs::Result<signin::Result> SignIn(const ctx::Context&, const accounts::Credentials&) override {
    return signin::DemoResult();
  }
};

// Answers only the candidate window.
class WindowOnly final : public servermanagement::NetworkPairingService {
 public:
  errs::Result<networksetup::CandidateWindow> CandidateWindow(const ctx::Context&) override {
    return networksetup::CandidateWindow{.server_time = clock::Instant(std::chrono::seconds(1)),
                                         .expires_at = clock::Instant(std::chrono::seconds(601)),
                                         .account_origin = ""};
  }
  std::string AccountOrigin() override { return ""; }
  errs::Result<servermanagement::CandidateStatus> Poll(const ctx::Context&, std::string_view,
                                                       std::string_view) override {
    return errs::Fail(errs::New("unused"));
  }
  errs::Result<servermanagement::CandidateView> Prepare(
      const ctx::Context&, const servermanagement::CandidateRequest&) override {
    return errs::Fail(errs::New("unused"));
  }
  errs::Result<networkpairing::Device> Redeem(const ctx::Context&,
                                              const servermanagement::CandidateRequest&) override {
    return errs::Fail(errs::New("unused"));
  }
};

// Refuses every sign-in.
class RefusingAccounts final : public signin::fixtures::UnusedSource {
 public:
  errs::Result<signin::Result> SignIn(const ctx::Context&, const accounts::Credentials&) override {
    return errs::Fail(apperr::Unauthenticated("auth.invalid_credentials"));
  }
};

using Listening = httpapi::fixtures::TLSServed;

class NetworkDevicesTest : public apptest::MigratedStoreTest {
 protected:
  void SetUp() override {
    MigratedStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto built =
        NewHandler(Options{.config = RuntimeConfig(/*demo=*/true), .logger = logx::Logger(log_)});
    ASSERT_TRUE(built) << built.error().Message();
    built_ = std::move(*built);
    ASSERT_EQ(testing::Exchange(built_.handler, "POST", "/api/v1/setup/complete",
                                R"({"demo":true,"language":"de"})")
                  .status,
              201);
    std::ofstream(dir_.Join("ca.pem")) << httpapi::fixtures::LoopbackCertificates().ca_pem;
  }
  void TearDown() override {
    if (built_.runtime != nullptr) {
      EXPECT_TRUE(built_.runtime->Close());
    }
    MigratedStoreTest::TearDown();
  }

  // One request with curl: "<status> <body>", the session kept in a jar.
  std::string Curl(const Listening& at, const std::string& method, const std::string& path,
                   const std::string& body = "") {
    std::string command = "curl -sS --cacert '" + dir_.Join("ca.pem") + "' -b '" +
                          dir_.Join("jar") + "' -c '" + dir_.Join("jar") + "' -X " + method +
                          " -w ' %{http_code}'";
    if (!body.empty()) command += " -H 'Content-Type: application/json' --data '" + body + "'";
    command += " 'https://" + at.addr() + path + "'";
    const httpx::servertest::CommandResult r = httpx::servertest::RunCommand(command);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::size_t cut = r.output.rfind(' ');
    return r.output.substr(cut + 1) + " " + r.output.substr(0, cut);
  }
  std::size_t RequestLines() const {
    std::size_t n = 0;
    for (const std::string& line : log_->Lines())
      n += line.find(" msg=request ") != std::string::npos;
    return n;
  }
  // The request lines once the server logged the answered request (it
  // writes the line after the answer has left), and a moment for a second
  // one that must not come.
  std::size_t RequestLinesAfter(std::size_t before) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (RequestLines() <= before && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return RequestLines();
  }

  std::shared_ptr<logx::CaptureHandler> log_ = std::make_shared<logx::CaptureHandler>();
  Built built_;
};

TEST_F(NetworkDevicesTest, ServesAPairedWorkstationThroughItsOwnStack) {
  ASSERT_NE(built_.network_devices, nullptr);
  EXPECT_TRUE(built_.network_devices->prints());
  const networkpairing::Device device{.enrollment_generation = std::string(32, 'f'),
                                      .id = "tresen-2",
                                      .instance_id = "inst-1",
                                      .name = "Tresen 2",
                                      .paired_at = {},
                                      .revoked_at = {}};
  auto stack = built_.network_devices->DeviceHandler(tenant::Demo(), device,
                                                     std::make_shared<DemoAccounts>());
  ASSERT_TRUE(stack) << stack.error().Message();
  const Listening at(*stack);

  struct Step {
    const char* method;
    const char* path;
    std::string body;
    const char* status;
    const char* contains;
  };
  const Step steps[] = {
      {"GET", "/api/v1/network-setup/identity", "", "200",
       R"({"tenant":"demo","deviceId":"tresen-2","instanceId":"inst-1",)"},
      {"GET", "/api/v1/scale", "", "503", "internal.unavailable"},
      {"POST", "/api/v1/auth/login",
       R"({"email":")" + std::string(setup::kDemoEmail) + R"(","password":"x"})", "200",
       R"("pharmacy":{"id":"demo")"},
      {"GET", "/api/v1/auth/device-session", "", "200", R"("device_id":"tresen-2")"},
      // The coordinator itself answers: it holds no such print.
      {"POST", "/api/v1/print/local",
       R"({"action":"receipt","id":"0123456789abcdef0123456789abcdef","index":1})", "404",
       "resource.not_found"},
      {"GET", "/api/v1/print/local", "", "405", "request.method_not_allowed"},
      // The set-up wizard's routes come with the server's own: a paired
      // workstation reads their state, and a completed set-up refuses the
      // rest before they run.
      {"GET", "/api/v1/setup/state", "", "200", R"("setupRequired":false)"},
      {"POST", "/api/v1/setup/complete", R"({"demo":true,"language":"de"})", "409",
       "setup.already_completed"},
      {"POST", "/api/v1/setup/partner", R"({"demo":false,"apiKey":"k"})", "409",
       "setup.already_completed"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.method) + " " + s.path);
    const std::size_t before = RequestLines();
    const std::string answer = Curl(at, s.method, s.path, s.body);
    EXPECT_EQ(answer.substr(0, 3), s.status) << answer;
    EXPECT_THAT(answer, HasSubstr(s.contains));
    EXPECT_EQ(RequestLinesAfter(before), before + 1) << "one request line per request";
  }
}

TEST_F(NetworkDevicesTest, ServesThePairingRoutesOverTheServersOptions) {
  auto pairing = built_.network_devices->PairingHandler(std::make_shared<WindowOnly>());
  ASSERT_TRUE(pairing) << pairing.error().Message();
  const Listening at(*pairing);
  const std::size_t before = RequestLines();
  const std::string answer = Curl(at, "POST", "/api/v1/network-setup/time", "{}");
  EXPECT_EQ(
      answer,
      "200 {\"serverTime\":\"1970-01-01T00:00:01Z\",\"expiresAt\":\"1970-01-01T00:10:01Z\"}\n");
  EXPECT_EQ(RequestLinesAfter(before), before + 1);
}

// A device's handler is kept from one request to the next, but each request
// acts through the accounts looked up for it, and a new pairing of the
// device is served by a handler of its own.
TEST_F(NetworkDevicesTest, EachRequestActsThroughItsOwnAccountsAndANewPairingIsServedAnew) {
  networkpairing::Device device{.enrollment_generation = std::string(32, 'a'),
                                .id = "tresen-2",
                                .instance_id = "inst-1",
                                .name = "Tresen 2",
                                .paired_at = {},
                                .revoked_at = {}};
  const std::string login =
      R"({"email":")" + std::string(setup::kDemoEmail) + R"(","password":"x"})";
  auto signs_in = [&](std::shared_ptr<signin::AccountSource> accounts) {
    auto stack = built_.network_devices->DeviceHandler(tenant::Demo(), device, accounts);
    EXPECT_TRUE(stack) << stack.error().Message();
    if (!stack) return std::string();
    const Listening at(*stack);
    return Curl(at, "POST", "/api/v1/auth/login", login).substr(0, 3);
  };
  EXPECT_EQ(signs_in(std::make_shared<DemoAccounts>()), "200");
  EXPECT_EQ(signs_in(std::make_shared<RefusingAccounts>()), "401");
  EXPECT_EQ(signs_in(std::make_shared<DemoAccounts>()), "200");

  auto identity = [&] {
    auto stack = built_.network_devices->DeviceHandler(tenant::Demo(), device,
                                                       std::make_shared<DemoAccounts>());
    EXPECT_TRUE(stack) << stack.error().Message();
    if (!stack) return std::string();
    const Listening at(*stack);
    return Curl(at, "GET", "/api/v1/network-setup/identity");
  };
  EXPECT_THAT(identity(), HasSubstr(std::string(32, 'a')));
  device.enrollment_generation = std::string(32, 'b');
  EXPECT_THAT(identity(), HasSubstr(std::string(32, 'b')));
}

}  // namespace
}  // namespace kalvento::app::wiring
