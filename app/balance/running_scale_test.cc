// The running balance and its switch, over simulated balances behind
// pseudo-terminals in a folder of the test's own, which stands for the
// machine's device listing; and the scale routes' dependencies over it.

#include "app/balance/running_scale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/scale/scale_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/balance/balance_test_support.h"

namespace kalvento::balance {
namespace {

namespace sc = devices::scale;
namespace fx = devices::scale::fixtures;
using config::ScaleConfig;

using balancetest::Env;
using balancetest::Stored;

// The code of a tare on the balance in use; empty when it worked.
std::string TareCode(const httpapi::scale::ScaleDeps& deps) {
  // A query that fails outright yields its error text in place of a code, so the caller's
  // comparison prints it.
  auto s = deps.QueryScale(ctx::Background(), "tare", 0);
  return s ? s->code : s.error().Message();
}

// Puts a 1 g balance at ttyUSB0 and a 2 g one at ttyUSB1, so a test can switch between two working
// ports. The folder is declared before the bridges because their paths are built from it, and it
// is destroyed after them.
class BalanceRuntimeSwitchTest : public testing::Test {
 protected:
  // The opener captures the fixture itself, so a running balance made from these options must not
  // open anything once the fixture is gone. Tests that need another folder or opener replace the
  // field in their copy.
  RunningScaleOptions Options() {
    RunningScaleOptions o;
    o.list = [dir = dir_.path()] { return sc::ListSerialPorts(dir); };
    o.open = [this](const ScaleConfig& cfg, const clock::NowFunc& now, const PortLister& listed) {
      // Counted before the opening is tried, so failed attempts count too: a total of 1 means that
      // no second opening was even begun.
      opens_.fetch_add(1);
      return OpenScaleDevice(cfg, now, listed);
    };
    o.logger = logx::Logger(log_);
    return o;
  }
  // Reports a failure with its message and returns null, so each test checks the pointer with
  // ASSERT_NE before using it.
  std::shared_ptr<RunningScale> Running(ScaleConfig env, const setup::Devices& stored) {
    auto running = RunningScale::New(ctx::Background(), std::move(env), stored, Options());
    EXPECT_TRUE(running) << running.error().Message();
    return running ? *running : nullptr;
  }
  httpapi::scale::ScaleDeps Deps(std::shared_ptr<RunningScale> running) {
    return app::balance::ScaleDepsOf(std::move(running), clock::Now, logx::Logger(log_));
  }

  fx::TempDir dir_;
  fx::Bridge a_{fx::SettledSimulator("mtsics", fx::G("1")), dir_.path() + "/ttyUSB0"};
  fx::Bridge b_{fx::SettledSimulator("mtsics", fx::G("2")), dir_.path() + "/ttyUSB1"};
  std::atomic<int> opens_{0};
  std::shared_ptr<logx::CaptureHandler> log_ = std::make_shared<logx::CaptureHandler>();
};

TEST_F(BalanceRuntimeSwitchTest, AnIdenticalAssignmentOpensNothingAndANewOneSwitches) {
  auto running = Running(Env("off"), Stored(a_.path()));
  ASSERT_NE(running, nullptr);
  // Made once, before the switch: the later tare reaching the second bridge shows that the
  // closures hold no bench of their own.
  const httpapi::scale::ScaleDeps deps = Deps(running);
  EXPECT_EQ(TareCode(deps), "");
  EXPECT_EQ(a_.Sessions(), 1);
  EXPECT_TRUE(running->UsesDevices(Stored(a_.path())));
  // Blanks around the stored port make no new assignment, so ApplyDevices reports success while
  // both the opening count and the bridge's session count stay at 1.
  EXPECT_TRUE(running->ApplyDevices(ctx::Background(), Stored(" " + a_.path() + " ")));
  EXPECT_EQ(opens_.load(), 1);
  EXPECT_EQ(TareCode(deps), "");
  EXPECT_EQ(a_.Sessions(), 1) << "the balance in use was opened again";

  EXPECT_FALSE(running->UsesDevices(Stored(b_.path())));
  EXPECT_TRUE(running->ApplyDevices(ctx::Background(), Stored(b_.path())));
  EXPECT_EQ(running->SerialPortInUse(), b_.path());
  EXPECT_EQ(TareCode(deps), "");
  EXPECT_EQ(b_.Sessions(), 1);
  EXPECT_EQ(a_.Sessions(), 1);
  EXPECT_FALSE(deps.simulated());
}

TEST_F(BalanceRuntimeSwitchTest, ClosingTheDeviceKeepsTheConfiguration) {
  auto running = Running(Env(""), Stored(a_.path()));
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(TareCode(Deps(running)), "");
  ASSERT_TRUE(running->CloseDevice());
  EXPECT_EQ(running->Current(), nullptr);
  EXPECT_FALSE(running->LastReading().second);
  EXPECT_EQ(running->SerialPortInUse(), a_.path());
  // With no mode in the environment, a stored port resolves to the same configuration as an
  // explicit serial mode with that port, and closing leaves it as it was.
  EXPECT_TRUE(SameScaleConfig(running->Config(), Env("serial", a_.path())));
  // Closing again succeeds as well, and the count below shows that neither close led to a new
  // opening.
  EXPECT_TRUE(running->CloseDevice());
  EXPECT_EQ(opens_.load(), 1);
}

TEST_F(BalanceRuntimeSwitchTest, AnAssignmentWithoutABalanceSwitchesItOff) {
  auto running = Running(Env(""), Stored(a_.path()));
  ASSERT_NE(running, nullptr);
  ASSERT_NE(running->Current(), nullptr);
  // Only the balance fields matter here: an assignment that names just a printer equals the empty
  // one, as the UsesDevices check below confirms.
  EXPECT_TRUE(running->ApplyDevices(ctx::Background(), setup::Devices{.printer = "p"}));
  EXPECT_EQ(running->Current(), nullptr);
  EXPECT_TRUE(running->UsesDevices(setup::Devices{}));
  EXPECT_EQ(running->SerialPortInUse(), "");
  EXPECT_FALSE(running->LastReading().second);
  // Hands over a manual 1000 mg measurement while no bench exists; the call must cope with that
  // for the tare below to be reached.
  running->Accept(domain::weighing::Measurement::Manual(domain::weighing::Mass{1000}));
  EXPECT_EQ(TareCode(Deps(running)), "scale.agent_not_configured");
}

TEST_F(BalanceRuntimeSwitchTest, ABalanceTheEnvironmentChoosesStays) {
  // The first bridge is reached through its TCP address, so no serial port is in use. The stored
  // port is then refused before any opening, which leaves the count at 1 and the second bridge
  // without a session.
  auto running = Running(Env("tcp", "", 0, a_.tcp_address()), {});
  ASSERT_NE(running, nullptr);
  EXPECT_FALSE(running->UsesDevices(Stored(b_.path())));
  EXPECT_FALSE(running->ApplyDevices(ctx::Background(), Stored(b_.path())));
  EXPECT_EQ(opens_.load(), 1);
  EXPECT_EQ(running->SerialPortInUse(), "");
  EXPECT_EQ(TareCode(Deps(running)), "");
  EXPECT_EQ(b_.Sessions(), 0);
}

TEST_F(BalanceRuntimeSwitchTest, AnAssignmentThatCannotBeOpenedKeepsTheOldBalance) {
  auto running = Running(Env(""), Stored(a_.path()));
  ASSERT_NE(running, nullptr);
  // The port is good but the protocol name is unknown, so the opening fails after the switch has
  // begun. The old port must still be reported and still answer a tare.
  EXPECT_FALSE(running->ApplyDevices(ctx::Background(), Stored(b_.path(), "nope")));
  EXPECT_EQ(running->SerialPortInUse(), a_.path());
  EXPECT_EQ(TareCode(Deps(running)), "");
  // The whole log is compared, so any further line, such as one about the old balance, would fail
  // the test.
  EXPECT_EQ(log_->Lines(),
            std::vector<std::string>{
                R"(level=ERROR msg="app: the stored balance could not be taken into use" )"
                R"(error="app: no balance protocol is called \"nope\"")"});
}

TEST_F(BalanceRuntimeSwitchTest, OnlyListedCharacterDevicesOpenForAStoredBalance) {
  fx::TempDir elsewhere;
  // Has the same file name as the first listed bridge but lies in another folder, so a check by
  // name alone would wrongly let it through.
  fx::Bridge outside(fx::SettledSimulator("mtsics", fx::G("3")), elsewhere.path() + "/ttyUSB0");
  {
    std::ofstream plain(dir_.path() + "/ttyUSB5");
    plain << "not a device\n";
  }
  for (const std::string& port : {outside.path(), dir_.path() + "/ttyUSB5"}) {
    SCOPED_TRACE(port);
    // Creating the running balance succeeds even for a refused port; the refusal shows as a code
    // once a query needs the device.
    auto running = Running(Env(""), Stored(port));
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(TareCode(Deps(running)), "scale.agent_unreachable");
  }
  EXPECT_EQ(outside.Sessions(), 0);
  EXPECT_TRUE(outside.Commands().empty());
  // A port the environment names needs only to be a character device.
  auto chosen = Running(Env("serial", outside.path()), {});
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(TareCode(Deps(chosen)), "");
  EXPECT_EQ(outside.Sessions(), 1);
}

TEST_F(BalanceRuntimeSwitchTest, TheSerialPortInUseIsTheConfiguredOne) {
  struct Case {
    std::string name;
    ScaleConfig env;
    std::string port;
  };
  // The mode is matched without regard to capitals or surrounding blanks, but the port is returned
  // exactly as configured: " SERIAL " counts as serial, and " /dev/ttyUSB9 " keeps its blanks. No
  // query is made, so none of these has to answer.
  const std::vector<Case> cases = {
      {"serial in capitals", Env(" SERIAL ", " /dev/ttyUSB9 "), " /dev/ttyUSB9 "},
      {"network", Env("tcp", "", 0, "127.0.0.1:4001"), ""},
      {"simulated", Env("simulated"), ""},
      {"none", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto running = Running(c.env, {});
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(SerialPortInUse(running.get()), c.port);
  }
  // Unlike the method, the free function takes a pointer and accepts null, giving the same empty
  // answer as a balance without a serial port.
  EXPECT_EQ(SerialPortInUse(nullptr), "");
}

TEST_F(BalanceRuntimeSwitchTest, AStoredBalanceThatMovedIsFoundAtStartUpOnly) {
  fx::TempDir moved_dir;
  // Speaks another protocol than the stored one, so the search has to find the balance by what
  // answers and not by the stored protocol name.
  fx::Bridge moved(fx::SettledSimulator("kcp", fx::G("4")), moved_dir.path() + "/ttyUSB1");
  const std::string gone = moved_dir.path() + "/ttyUSB0";
  RunningScaleOptions o = Options();
  o.list = [dir = moved_dir.path()] { return sc::ListSerialPorts(dir); };
  // Set after the list is replaced, so that the search and the opening go by the same folder.
  o.prover = SystemScaleProver(o.list);
  auto running = RunningScale::New(ctx::Background(), {}, Stored(gone, "mtsics"), o);
  ASSERT_TRUE(running) << running.error().Message();
  EXPECT_EQ((*running)->SerialPortInUse(), moved.path());
  EXPECT_EQ(TareCode(Deps(*running)), "");
  // The balance found is in use, but it differs from what is stored, so the stored assignment
  // counts as a change and the next call does switch.
  EXPECT_FALSE((*running)->UsesDevices(Stored(gone, "mtsics")));
  // Storing the assignment again means the stored port.
  EXPECT_TRUE((*running)->ApplyDevices(ctx::Background(), Stored(gone, "mtsics")));
  // A switch makes no search: ApplyDevices succeeds although nothing is left at ttyUSB0, and the
  // port in use goes back from ttyUSB1 to it.
  EXPECT_EQ((*running)->SerialPortInUse(), gone);

  // With a balance on two ports, the stored port stays.
  o.list = [dir = dir_.path()] { return sc::ListSerialPorts(dir); };
  // This folder holds two answering balances and no ttyUSB7, so the search has no single candidate
  // to prefer.
  o.prover = SystemScaleProver(o.list);
  auto undecided =
      RunningScale::New(ctx::Background(), {}, Stored(dir_.path() + "/ttyUSB7", "mtsics"), o);
  ASSERT_TRUE(undecided) << undecided.error().Message();
  EXPECT_EQ((*undecided)->SerialPortInUse(), dir_.path() + "/ttyUSB7");
}

TEST_F(BalanceRuntimeSwitchTest, SwitchesNeverInterleaveAndReadersSeeOldOrNew) {
  sync::Mutex mu;
  sync::CondVar cv;
  bool opening = false;
  bool release = false;
  std::vector<std::string> events;
  RunningScaleOptions o = Options();
  o.open = [&](const ScaleConfig& cfg, const clock::NowFunc& now, const PortLister& listed) {
    // Held for the whole opening except during the wait below, which lets go of it. In that gap a
    // second opening that was not kept out could record its event between this one's "open" and
    // "opened".
    sync::MutexLock lock(mu);
    events.push_back("open " + cfg.port);
    // Only the second bridge's port waits. The first opening happens inside New on this thread,
    // before anyone could set release, so waiting there would hang the test.
    if (cfg.port == b_.path()) {
      opening = true;
      cv.NotifyAll();
      cv.Wait(lock, [&]() KV_REQUIRES(mu) { return release; });
    }
    auto opened = OpenScaleDevice(cfg, now, listed);
    events.push_back("opened " + cfg.port);
    return opened;
  };
  auto running = RunningScale::New(ctx::Background(), {}, Stored(a_.path()), o).value();
  const std::shared_ptr<scalecontrol::ScaleBench> old_bench = running->Current();

  // The first switch's answer reads the assignment in use after it let go of the balance, and
  // the second switch may already have replaced it by then: either answer is right. The second
  // switch is the last, so its answer must be true.
  std::jthread first(
      [&] { static_cast<void>(running->ApplyDevices(ctx::Background(), Stored(b_.path()))); });
  {
    // Ensures the first switch is inside its opening before the other threads start; otherwise the
    // second switch could run first and find its assignment already in use.
    sync::MutexLock lock(mu);
    cv.Wait(lock, [&]() KV_REQUIRES(mu) { return opening; });
  }
  // The first switch is half done: it holds the balance while it opens.
  std::shared_ptr<scalecontrol::ScaleBench> seen;
  std::string seen_port;
  std::jthread reader([&] {
    seen = running->Current();
    seen_port = running->SerialPortInUse();
  });
  std::jthread second(
      [&] { EXPECT_TRUE(running->ApplyDevices(ctx::Background(), Stored(a_.path()))); });
  {
    sync::MutexLock lock(mu);
    release = true;
    cv.NotifyAll();
  }
  // All three threads are joined before seen, seen_port and the events are checked, as the reader
  // writes its two results without a lock.
  first.join();
  reader.join();
  second.join();
  ASSERT_NE(seen, nullptr);
  EXPECT_TRUE(seen_port == a_.path() || seen_port == b_.path()) << seen_port;
  if (seen == old_bench) {
    EXPECT_EQ(seen_port, a_.path());
  }
  sync::MutexLock lock(mu);
  // Each opening ends before the next begins.
  ASSERT_EQ(events.size(), 6u);
  // Three openings give three pairs: the first port in New, the second port in the first switch,
  // then the first port again. For "open /x", substr(5) is "/x", so the next entry must be "opened
  // /x".
  for (std::size_t i = 0; i < events.size(); i += 2) {
    EXPECT_EQ(events[i].substr(0, 5), "open ");
    EXPECT_EQ(events[i + 1], "opened " + events[i].substr(5));
  }
}

TEST_F(BalanceRuntimeSwitchTest, TheRoutesFollowASwitch) {
  // A stored network address plays the simulated balance here.
  RunningScaleOptions o = Options();
  // Changes only the mode of a tcp configuration, so one switch goes from a real balance to a
  // simulated one while the serial port still opens as usual.
  o.open = [](const ScaleConfig& cfg, const clock::NowFunc& now, const PortLister& listed) {
    if (cfg.mode != "tcp") return OpenScaleDevice(cfg, now, listed);
    ScaleConfig simulated = cfg;
    simulated.mode = "simulated";
    return OpenScaleDevice(simulated, now);
  };
  auto running = RunningScale::New(ctx::Background(), {}, Stored(a_.path()), o).value();
  const httpapi::scale::ScaleDeps deps = Deps(running);
  const std::shared_ptr<scalecontrol::ScaleBench> before = deps.balance();
  auto status = deps.QueryScale(ctx::Background(), "status", 0);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->simulated);
  ASSERT_TRUE(running->ApplyDevices(ctx::Background(), Stored("127.0.0.1:9")));
  // The same dependencies now give the new bench, and the status asked again below must carry the
  // new flag, not the one from before the switch.
  EXPECT_NE(deps.balance(), before);
  EXPECT_EQ(deps.balance(), running->Current());
  status = deps.QueryScale(ctx::Background(), "status", 0);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->simulated);
  EXPECT_TRUE(running->Simulated());
  EXPECT_NE(deps.commission, nullptr);
}

TEST_F(BalanceRuntimeSwitchTest, TheDemonstrationsSimulatorRunsAndItsPanIsLoaded) {
  // A demonstration's assignment names the simulator the environment opens.
  const setup::Devices demo{.scale = std::string(kSimulatedScaleName)};
  auto simulated = Running(Env("simulated"), demo);
  ASSERT_NE(simulated, nullptr);
  EXPECT_TRUE(simulated->UsesDevices(demo));
  const httpapi::scale::ScaleDeps deps = Deps(simulated);
  // Loads 10'050 mg, that is 10.05 g, and the weight read back must match to the milligram.
  ASSERT_TRUE(deps.place(ctx::Background(), domain::weighing::Mass{10'050}));
  auto weighed = deps.QueryScale(ctx::Background(), "weight", 15'000);
  ASSERT_TRUE(weighed);
  ASSERT_TRUE(weighed->reading.has_value()) << weighed->code;
  EXPECT_EQ(weighed->reading->mass.Milligrams(), 10'050);
  EXPECT_TRUE(weighed->simulated);

  // A real balance has no pan to load, and does not run under that name.
  auto real = Running(Env(""), Stored(a_.path()));
  ASSERT_NE(real, nullptr);
  EXPECT_FALSE(real->UsesDevices(demo));
  // The callback is set for a real balance too, so the refusal comes from the running balance as
  // an error and not from a missing callback.
  auto refused = Deps(real).place(ctx::Background(), domain::weighing::Mass{5'000});
  ASSERT_FALSE(refused);
  EXPECT_EQ(apperr::From(refused.error())->code().String(), "scale.command_not_supported");
}

TEST_F(BalanceRuntimeSwitchTest, CommissioningSparesThePortInUseAndMayBeLeftOut) {
  auto running = Running(Env(""), Stored(a_.path()));
  ASSERT_NE(running, nullptr);
  auto seam = ScaleCommissionOf(running, logx::Logger(log_));
  ASSERT_NE(seam.commission, nullptr);
  EXPECT_TRUE(apperr::HasCode(seam.commission->Sniff(ctx::Background(), a_.path()).error(),
                              "scale.port_in_use"));
  // The SBI and PNJ sniffers reach the routes beside the seam.
  const httpapi::scale::ScaleDeps named =
      app::balance::ScaleDepsOf(running, clock::Now, logx::Logger(log_));
  EXPECT_NE(named.commission_sbi, nullptr);
  EXPECT_NE(named.commission_pnj, nullptr);

  // A builder that fails costs only the commissioning: its pointers stay null and one error is
  // logged, while the tare still works.
  const httpapi::scale::ScaleDeps deps = app::balance::ScaleDepsOf(
      running, clock::Now, logx::Logger(log_), [](std::function<std::string()>) {
        return errs::Result<scalecontrol::ScaleCommissionSeam>(
            errs::Fail(errs::New("scale: no sniffer")));
      });
  EXPECT_EQ(deps.commission, nullptr);
  EXPECT_EQ(deps.commission_pnj, nullptr);
  EXPECT_EQ(TareCode(deps), "");
  EXPECT_EQ(log_->Lines(),
            std::vector<std::string>{
                R"(level=ERROR msg="app: the balance commissioning seam could not be built" )"
                R"(error="scale: no sniffer")"});

  const httpapi::scale::ScaleDeps none =
      app::balance::ScaleDepsOf(nullptr, clock::Now, logx::Logger(log_));
  EXPECT_FALSE(none.balance);
  EXPECT_EQ(none.commission, nullptr);
  // QueryScale copes with the unset balance callback and gives the same code as a balance that was
  // switched off.
  EXPECT_EQ(TareCode(none), "scale.agent_not_configured");
}

TEST_F(BalanceRuntimeSwitchTest, ABalanceThatCannotBeOpenedLeavesOneThatCanBeSwitched) {
  // Returns a usable object and logs the failure, so a wrong stored protocol does not prevent a
  // later switch.
  auto running = OpenRunningScale(ctx::Background(), {}, Stored(a_.path(), "nope"), Options());
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(running->Current(), nullptr);
  // An assignment that failed to open does not count as in use, even though it is the one that was
  // asked for.
  EXPECT_FALSE(running->UsesDevices(Stored(a_.path(), "nope")));
  EXPECT_EQ(log_->Lines(),
            std::vector<std::string>{
                R"(level=ERROR msg="app: the configured balance could not be opened" )"
                R"(error="app: no balance protocol is called \"nope\"")"});
  // The same object takes the corrected protocol on the same port, so no new running balance is
  // needed.
  EXPECT_TRUE(running->ApplyDevices(ctx::Background(), Stored(a_.path())));
  EXPECT_EQ(TareCode(Deps(running)), "");
}

}  // namespace
}  // namespace kalvento::balance
