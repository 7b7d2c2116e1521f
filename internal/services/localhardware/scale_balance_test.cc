// The workstation hardware over the balance runtime's running scale, opened
// as the paired desktop edition opens it, with simulated balances behind
// pseudo-terminals linked in a folder of the test's own, which stands for
// the machine's device listing.

#include "internal/services/localhardware/scale_balance.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>

#include "devices/scale/scale_test_support.h"
#include "internal/httpapi/httpapi_test_support.h"
#include "internal/httpapi/local/local_device_handler.h"
#include "internal/httpapi/local/local_handler_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/keyvault/errors.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/services/localhardware/hardware_test_support.h"
#include "internal/services/localhardware/localhardware_test_support.h"

namespace kalvento::services::localhardware {
namespace {

using apperr::HasCode;
namespace ds = devices::scale;
namespace fx = devices::scale::fixtures;

// Counts exact matches, so the expected command must carry its line ending, as in "T\r\n".
int Count(const std::vector<std::string>& commands, std::string_view command) {
  return static_cast<int>(std::count(commands.begin(), commands.end(), command));
}

// Gives each test its own data folder, device folder and simulated balance. A test first stores
// what the record should hold, then opens the hardware over it, and finally compares the answers
// with the commands and sessions the simulator saw.
class WorkstationBalance : public ::testing::Test {
 protected:
  // The key is the one Store seals with, and the folder the one it writes under; if either
  // differed, the opened hardware would not find the stored assignment.
  WorkstationBalance() {
    config_.master_key = ossl::SecretBytes(fixtures::kMasterKey);
    config_.data_dir = tmp_ / "data";
  }
  // Wraps the real serial dial for commissioning only. The running scale gets no such wrapper, so
  // dialled_ counts sniffs and not weighing sessions.
  ds::DialFunc Dial() {
    return [this](const ctx::Context& c,
                  ds::SerialConfig serial) -> errs::Result<std::unique_ptr<ds::Transport>> {
      // Only the first dial sets the promise, since setting it twice would throw. It is set before
      // the dial itself, so a waiting test knows the sniff is under way even while the port stays
      // silent.
      if (dialled_.fetch_add(1) == 0) sniffing_.set_value();
      return ds::SerialDial(c, std::move(serial));
    };
  }
  errs::Result<std::unique_ptr<LocalHardware>> Open() {
    kalvento::balance::RunningScaleOptions scale{.list = Listed(), .logger = logx::Logger(log_)};
    // The dwell is far longer than a test should take, so a sniff on a silent port ends because it
    // is cancelled and not because its time ran out.
    kalvento::balance::ScaleCommissionOptions commission{
        .list = Listed(), .dial = Dial(), .dwell = std::chrono::seconds(30)};
    return OpenNetworkLocalHardware(
        ctx::Background(), RunningScaleOpener(std::move(scale)),
        []() -> errs::Result<std::shared_ptr<LocalPrintersRuntime>> {
          return std::make_shared<fixtures::SimulatedPrinters>();
        },
        ScaleCommissionOpener(std::move(commission)), config_);
  }
  // Stores content in the record before the hardware is opened.
  void Store(const std::optional<LocalCaptureState>& capture, const setup::Devices& devices) {
    // The parent folder is made before its child. A failed assertion here leaves only this helper,
    // not the calling test.
    const std::string dir = config_.data_dir + "/local-hardware";
    ASSERT_TRUE(keyvault::EnsurePrivateDirectory(config_.data_dir));
    ASSERT_TRUE(keyvault::EnsurePrivateDirectory(dir));
    // This record is local to the helper and gone when it returns, before the test opens the
    // hardware on the same file.
    NetworkHardwareRecord record =
        OpenNetworkHardwareRecord(dir + "/devices.sealed", fixtures::kMasterKey).value();
    ASSERT_TRUE(record.SaveState(capture, devices));
  }
  // The folder's path is copied, but the folder is read at each call, so a link made after the
  // hardware was opened is listed too.
  kalvento::balance::PortLister Listed() {
    return [dir = dev_.path()] { return ds::ListSerialPorts(dir); };
  }
  // The workstation's own routes over its hardware, as the desktop edition
  // mounts them.
  httpapi::local::LocalDeviceHandler Routes(const std::shared_ptr<LocalHardware>& hw,
                                            const httpapi::fixtures::LocalAuthority& authority) {
    // The two plain commissioning addresses hold no ownership. The tests declare hw before the
    // routes, so it outlives them.
    return httpapi::local::NewLocalDeviceHandler(
        {.authority = authority.Func(),
         .devices = Share(hw, &LocalHardware::devices),
         .scale = {.remote = Share(hw, &LocalHardware::scale),
                   .bench = nullptr,
                   .balance = {},
                   .simulated = {},
                   .place = {},
                   .now = {},
                   .commission = Share(hw, &LocalHardware::commission),
                   .commission_sbi = &hw->commission,
                   .commission_pnj = &hw->commission},
         .print = {},
         .print_profiles = Share(hw, &LocalHardware::profiles),
         .room_printers = nullptr,
         .logger = logx::Logger(log_),
         .activity = nullptr,
         .device_id = nullptr});
  }
  // The status and body of one request to the routes.
  static std::string Serve(const httpapi::local::LocalDeviceHandler& routes, std::string method,
                           std::string_view target, std::string body) {
    httpx::Request r = httpapi::fixtures::MakeRequest(
        std::move(method), target, {{"Content-Type", "application/json"}}, std::move(body));
    r.remote_addr = "";
    httpx::ResponseRecorder rec;
    routes.ServeHTTP(rec, r);
    // Status and body are joined by one space, as in "200 {...}", so a test can match the status
    // with StartsWith("200 ") and search the rest for a code.
    return std::to_string(rec.code()) + " " + rec.body();
  }
  // An empty string means the query went through without a code. A failed query gives its error's
  // message instead, so a comparison with "" also catches failures and shows their cause.
  static std::string Code(LocalHardware& hw, std::string action) {
    auto s =
        hw.scale.QueryScale(ctx::Background(), {.action = std::move(action), .wait_millis = 0});
    return s ? s->code : s.error().Message();
  }

  keyvault::fixtures::TempDir tmp_;
  LocalHardwareConfig config_;
  // Must stay above pty_, whose initializer uses this path; destruction in reverse order also ends
  // the bridge before its folder goes.
  fx::TempDir dev_;
  fx::Bridge pty_{fx::SettledSimulator("mtsics", fx::G("3.5")), dev_.path() + "/ttyUSB0"};
  std::shared_ptr<logx::CaptureHandler> log_ = std::make_shared<logx::CaptureHandler>();
  std::atomic<int> dialled_{0};
  std::promise<void> sniffing_;
};

// Follows one record through a working balance, an address that cannot be opened, a restart with
// that address, and a working balance again.
TEST_F(WorkstationBalance, TheStoredBalanceRunsOnlyWhenItOpens) {
  Store(std::nullopt, setup::Devices{.scale = pty_.path()});
  auto hw = Open().value();
  EXPECT_TRUE(hw->devices.Devices(ctx::Background())->scale_running);
  EXPECT_EQ(Code(*hw, "tare"), "");
  EXPECT_EQ(Count(pty_.Commands(), "T\r\n"), 1);

  // A balance whose address cannot be opened is stored, the one in use
  // stays.
  const auto saved =
      hw->devices.SaveDevices(ctx::Background(), setup::Devices{.scale = "waage:port"});
  // Saving succeeds although the balance does not open: the new address is kept, and scale_running
  // alone tells that it is not the one in use.
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_FALSE(saved->scale_running);
  EXPECT_FALSE(hw->devices.Devices(ctx::Background())->scale_running);
  EXPECT_EQ(Code(*hw, "tare"), "");
  // The next Open runs before the assignment destroys the old hardware, so without this close two
  // instances would be open on the same data folder.
  ASSERT_TRUE(hw->hardware.Close());

  // Opened with it, the workstation has no balance until another is
  // stored.
  hw = Open().value();
  EXPECT_FALSE(hw->devices.Devices(ctx::Background())->scale_running);
  // With no bench to use, the query leaves the answer to QueryBalance, while Tare below ends in
  // WithScale's own check and gets the storage error.
  EXPECT_EQ(Code(*hw, "status"), "scale.agent_not_configured");
  EXPECT_TRUE(
      errs::Is(hw->scale.Tare(ctx::Background()).error(), keyvault::kErrStorageUnavailable));
  EXPECT_TRUE(hw->devices.SaveDevices(ctx::Background(), setup::Devices{.scale = pty_.path()})
                  ->scale_running);
  EXPECT_EQ(Code(*hw, "tare"), "");
  // One tare at the start, one while the unusable address was stored, and one after the port was
  // stored again make three; the restart without a balance adds none.
  EXPECT_EQ(Count(pty_.Commands(), "T\r\n"), 3);
}

// The workstation's own routes over its hardware, as the desktop edition
// mounts them: a tare reaches the balance behind the pseudo-terminal, and a
// pharmacist's assignment is stored in the sealed record.
TEST_F(WorkstationBalance, TheLocalRoutesDriveTheWorkstationsOwnBalance) {
  Store(std::nullopt, setup::Devices{.scale = pty_.path()});
  // Shared ownership is needed here because Routes hands parts of the hardware to the handler
  // through Share.
  std::shared_ptr<LocalHardware> hw = *Open();
  const httpapi::fixtures::LocalAuthority authority;
  const httpapi::local::LocalDeviceHandler routes = Routes(hw, authority);
  const std::string tared = Serve(routes, "POST", "/api/v1/scale/tare", "{}");
  EXPECT_THAT(tared, ::testing::StartsWith("200 "));
  // QueryScale returns a refusal as a snapshot with a code and not as an error, so a 200 alone
  // would not prove that the balance was tared.
  EXPECT_THAT(tared, ::testing::Not(::testing::HasSubstr(R"("code")"))) << "the balance tared";
  EXPECT_EQ(Count(pty_.Commands(), "T\r\n"), 1);

  // The empty scale drops the assigned balance while the printer is set, so one request replaces
  // both values.
  EXPECT_THAT(
      Serve(routes, "PUT", "/api/v1/devices", R"({"printer":"Kalvento Simulator","scale":""})"),
      ::testing::StartsWith("200 "));
  EXPECT_EQ(hw->devices.Devices(ctx::Background())->devices.printer, "Kalvento Simulator");
  // One release is expected for each of the two requests served above, the tare and the
  // assignment.
  EXPECT_EQ(*authority.releases, 2);
  ASSERT_TRUE(hw->hardware.Close());
}

// The sniffs that only some commissioning seams offer are found on the
// hardware's one commissioning adapter, and they too spare the running
// balance's port.
TEST_F(WorkstationBalance, TheLocalRoutesFindEverySniffOnTheHardwaresCommissioning) {
  Store(std::nullopt, setup::Devices{.scale = pty_.path()});
  std::shared_ptr<LocalHardware> hw = *Open();
  const httpapi::fixtures::LocalAuthority authority;
  const httpapi::local::LocalDeviceHandler routes = Routes(hw, authority);
  // Each non-empty extension brings its own comma, so the bodies are a port alone, a port with
  // "sbiOnly":true, and a port with "dialect":"pnj", which ask for three different sniffs.
  for (const std::string_view extension : {"", R"(,"sbiOnly":true)", R"(,"dialect":"pnj")"}) {
    SCOPED_TRACE(extension);
    const std::string body = R"({"port":")" + pty_.path() + "\"" + std::string(extension) + "}";
    EXPECT_THAT(Serve(routes, "POST", "/api/v1/scale/sniff", body),
                ::testing::HasSubstr("scale.port_in_use"));
  }
  // The refusals must come before any port is opened, which the error code alone would not show.
  EXPECT_EQ(dialled_.load(), 0);
  ASSERT_TRUE(hw->hardware.Close());
}

// Nothing is stored beforehand, so the simulated scale in the state comes from the demonstration
// setting alone, which must be set before Open reads the configuration.
TEST_F(WorkstationBalance, ADemonstrationWeighsOnTheSimulator) {
  config_.demo = true;
  auto hw = Open().value();
  const auto state = hw->devices.Devices(ctx::Background()).value();
  EXPECT_EQ(state.devices.scale, kSimulatedScale);
  EXPECT_TRUE(state.scale_running);
  const auto snapshot =
      hw->scale.QueryScale(ctx::Background(), {.action = "tare", .wait_millis = 0}).value();
  EXPECT_TRUE(snapshot.simulated);
  EXPECT_EQ(snapshot.code, "");
  // The device folder does hold ttyUSB0, so an empty list shows that a demonstration does not
  // offer the machine's ports; the session count shows that it does not use them either.
  EXPECT_TRUE(hw->commission.Ports(ctx::Background())->empty());
  EXPECT_EQ(pty_.Sessions(), 0);
}

// The second balance has the same file name, ttyUSB0, in a folder outside the listing. Only the
// folder differs, so a check by name alone would wrongly let it open.
TEST_F(WorkstationBalance, AStoredPortOpensOnlyWhenListed) {
  fx::TempDir elsewhere;
  fx::Bridge outside(fx::SettledSimulator("mtsics", fx::G("2")), elsewhere.path() + "/ttyUSB0");
  Store(std::nullopt, setup::Devices{.scale = outside.path()});
  auto hw = Open().value();
  EXPECT_EQ(Code(*hw, "tare"), "scale.agent_unreachable");
  // The tare must fail without touching the port: no session was opened and no command arrived.
  EXPECT_EQ(outside.Sessions(), 0);
  EXPECT_TRUE(outside.Commands().empty());
}

// Checks both sides of a waiting capture: what the caller is told, and what the balance was
// actually sent.
TEST_F(WorkstationBalance, AnOpenCaptureKeepsTheTareFromTheBalance) {
  const LocalCaptureState pending = fixtures::PendingCapture();
  Store(pending, setup::Devices{.scale = pty_.path()});
  auto hw = Open().value();
  EXPECT_EQ(Code(*hw, "tare"), "scale.capture_pending");
  EXPECT_EQ(Code(*hw, "zero"), "scale.capture_pending");
  // The weight still reaches the balance; it is not the pan the capture
  // waits for.
  EXPECT_EQ(Code(*hw, "weight"), "scale.capture_pending");
  // Only the weight query can have opened this session, since tare and zero are refused before the
  // bench is asked; hence no T or Z command below.
  EXPECT_GT(pty_.Sessions(), 0);
  EXPECT_EQ(Count(pty_.Commands(), "T\r\n"), 0);
  EXPECT_EQ(Count(pty_.Commands(), "Z\r\n"), 0);

  // Committing the capture is enough to let tares through again. No empty pan was seen in between,
  // as the simulator still holds its 3.5 load.
  ASSERT_TRUE(hw->captures.CommitCapture(ctx::Background(), tenant::Demo(), fixtures::kCaptureID,
                                         pending.value.Measurement()));
  EXPECT_EQ(Code(*hw, "tare"), "");
  EXPECT_EQ(Count(pty_.Commands(), "T\r\n"), 1);
}

// Tries three names for one device: the listed link, a second link pointing to it, and the
// resolved device path. Comparing the paths as text would catch only the first.
TEST_F(WorkstationBalance, TheRunningPortIsNeverSniffed) {
  Store(std::nullopt, setup::Devices{.scale = pty_.path()});
  auto hw = Open().value();
  const std::string link = dev_.path() + "/waage";
  std::filesystem::create_symlink(pty_.path(), link);
  for (const std::string& port :
       {pty_.path(), link, std::filesystem::canonical(pty_.path()).string()}) {
    SCOPED_TRACE(port);
    EXPECT_TRUE(
        HasCode(hw->commission.Sniff(ctx::Background(), port).error(), "scale.port_in_use"));
    EXPECT_TRUE(
        HasCode(hw->commission.SniffSBI(ctx::Background(), port).error(), "scale.port_in_use"));
  }
  EXPECT_EQ(dialled_.load(), 0);
  // The count also shows that opening the hardware starts no session by itself; one begins when
  // the balance is first used.
  EXPECT_EQ(pty_.Sessions(), 0);
}

TEST_F(WorkstationBalance, AQueryWaitsBehindASniffAndCloseEndsBoth) {
  // A listed port where nothing answers: the sniff listens until it ends.
  int master = -1;
  int slave = -1;
  char name[64] = {};
  // The master end stays open until the end of the test and nothing is written to it, so the port
  // can be opened but never answers.
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);
  const std::string silent = dev_.path() + "/ttyUSB1";
  // The link puts the silent terminal into the listing as ttyUSB1, beside the running balance's
  // ttyUSB0, so the sniff is not refused as a port in use.
  std::filesystem::create_symlink(name, silent);

  Store(std::nullopt, setup::Devices{.scale = pty_.path()});
  auto hw = Open().value();
  // Both futures are declared after hw and wait for their threads when destroyed, so even a failed
  // assertion cannot free the hardware under a running call.
  auto sniffed = std::async(std::launch::async,
                            [&] { return hw->commission.Sniff(ctx::Background(), silent); });
  // Without this wait the close could come before the sniff, which would then be turned away at
  // the start and never be cancelled while listening.
  sniffing_.get_future().wait();
  auto queried = std::async(std::launch::async, [&] {
    return hw->scale.QueryScale(ctx::Background(), {.action = "weight", .wait_millis = 0});
  });
  // Called while the sniff still listens: the close has to end the sniff's context itself, as the
  // dwell would run for 30 seconds.
  ASSERT_TRUE(hw->hardware.Close());
  const auto report = sniffed.get();
  ASSERT_FALSE(report);
  EXPECT_TRUE(errs::Is(report.error(), ctx::kCanceled)) << report.error().Message();
  // Admitted before the close, the query finds its context ended once the
  // sniff lets go; admitted after it, it is refused at the guard. Neither
  // reaches the balance.
  const auto snapshot = queried.get();
  ASSERT_FALSE(snapshot);
  EXPECT_TRUE(errs::Is(snapshot.error(), ctx::kCanceled) ||
              errs::Is(snapshot.error(), keyvault::kErrStorageUnavailable))
      << snapshot.error().Message();
  EXPECT_EQ(pty_.Sessions(), 0);
  ::close(master);
}

}  // namespace
}  // namespace kalvento::services::localhardware
